#pragma once
// The records of the schema commands, written to the page with their members in declaration order, and the
// catalogue rows they are decoded from.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "profiles/connection_config.h"

namespace tabulo {

// The server flavour where catalogue SQL differs: MariaDB lacks some MySQL catalogue columns and variables.
enum class Dialect { Postgres, Mysql, Mariadb };

// The session's flavour, as its driver reads the server's version text.
Dialect dialect_of(Driver driver, std::string_view server_version);

// The rows of a catalogue query's last result set; a cell is text or NULL.
using CatalogCell = std::optional<std::string>;
using CatalogRow = std::vector<CatalogCell>;
using CatalogRows = std::vector<CatalogRow>;

// Cell `i` of a row, NULL when the row is shorter.
const CatalogCell& cell_at(const CatalogRow& row, std::size_t i);
// Cell `i` as text, NULL and missing cells as the empty text.
std::string cell_text(const CatalogRow& row, std::size_t i);

struct SchemaObjects {
  std::vector<std::string> tables;
  std::vector<std::string> views;
  std::vector<std::string> functions;
};

struct ForeignKeyRef {
  std::string schema;
  std::string table;
  std::string column;
  bool operator==(const ForeignKeyRef&) const = default;
};

struct ColumnInfo {
  std::int64_t position = 0;
  std::string name;
  std::string data_type;
  bool nullable = false;
  std::optional<std::string> default_value;
  std::optional<std::string> comment;
  std::optional<std::string> extra;
  bool is_primary = false;
  std::optional<ForeignKeyRef> foreign;
  bool operator==(const ColumnInfo&) const = default;
};

struct IndexInfo {
  std::string name;
  std::string algorithm;
  bool unique = false;
  bool primary = false;
  std::string columns;  // key columns or expressions joined by ", "
  std::optional<std::string> condition;
  bool operator==(const IndexInfo&) const = default;
};

struct TableStructure {
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;
  std::vector<std::string> primary_key;
  bool operator==(const TableStructure&) const = default;
};

struct SearchHit {
  std::string table;
  std::uint64_t count = 0;
  std::string where_sql;
};

// What a SQL export file needs besides each table's CREATE TABLE and rows to load into an empty database, in
// the order the file uses it: checks off; sequences the tables' defaults use; per table, around its rows,
// the statements that let given values into identity columns and close them again, and the generated columns
// the INSERTs leave out; the sequences' values after every row; constraints once every row is in (foreign
// keys both ways, checks, a sequence's owner); the views, each after those it reads; checks on again. Every
// statement ends with ";".
struct SqlExportTable {
  std::string name;
  std::vector<std::string> skip_columns;
  std::vector<std::string> before_rows;
  std::vector<std::string> after_rows;
};
struct SqlExportView {
  std::string name;
  std::string ddl;
};
struct SqlExportParts {
  std::vector<std::string> checks_off;
  std::vector<std::string> sequences;
  std::vector<SqlExportTable> tables;
  std::vector<std::string> sequence_values;
  std::vector<std::string> constraints;
  std::vector<SqlExportView> views;
  std::vector<std::string> checks_on;
};

// The names in an order in which each comes after those it depends on (`depends` pairs: name, what it reads);
// names in a cycle, and otherwise unordered ones, keep their given order.
std::vector<std::string> dependency_order(const std::vector<std::string>& names,
                                          const std::vector<std::pair<std::string, std::string>>& depends);

void to_json(Json& out, const SchemaObjects& v);
void to_json(Json& out, const SqlExportTable& v);
void to_json(Json& out, const SqlExportView& v);
void to_json(Json& out, const SqlExportParts& v);
void to_json(Json& out, const ForeignKeyRef& v);
void to_json(Json& out, const ColumnInfo& v);
void to_json(Json& out, const IndexInfo& v);
void to_json(Json& out, const TableStructure& v);
void to_json(Json& out, const SearchHit& v);

// Sorts relation rows (name, kind or type) and routine rows into the three lists.
SchemaObjects schema_objects_from_rows(Driver driver, const CatalogRows& relations, const CatalogRows& routines);

}  // namespace tabulo
