#pragma once
// The two quoting forms on which every statement the core writes rests: names become quoted identifiers and
// values become string literals, per database kind. Nothing travels as a bind parameter.

#include <string>
#include <string_view>

#include "profiles/connection_config.h"

namespace tabulo {

// The identifier between the driver's quote characters with every quote character in it doubled: backquotes
// for MySQL, double quotes for PostgreSQL. Nothing else is changed (no case folding, no other escaping).
std::string quote_ident(Driver driver, std::string_view name);

// The table as an identifier, qualified by its schema when the schema name is not empty (it is not trimmed).
std::string qualified_name(Driver driver, std::string_view schema, std::string_view table);

// PostgreSQL E'…' with backslashes and then quotes doubled; MySQL '' for the empty text, else the
// hexadecimal literal _utf8mb4 X'…' of the UTF-8 bytes, which needs no escaping under any SQL mode.
std::string sql_literal(Driver driver, std::string_view text);

// `name` between two `quote` characters with every `quote` in it doubled.
std::string quote_doubling(char quote, std::string_view name);

// Two upper-case hexadecimal digits per byte.
std::string hex_upper(std::string_view bytes);

}  // namespace tabulo
