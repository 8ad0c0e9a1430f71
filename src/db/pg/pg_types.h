#pragma once
// Type names of PostgreSQL result columns, as pg_catalog.pg_type names them ("int4", "_text", …).

#include <span>
#include <string_view>

namespace tabulo {

struct BuiltinPgType {
  unsigned oid;
  std::string_view name;
};

// The built-in types, sorted by OID.
std::span<const BuiltinPgType> builtin_pg_types();

// The built-in name of `oid`, or empty when it is not a built-in type.
std::string_view builtin_pg_type_name(unsigned oid);

}  // namespace tabulo
