#pragma once
// The table page request and the two statements it becomes: the page SELECT and the matching COUNT.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/read.h"
#include "profiles/connection_config.h"

namespace tabulo {

inline constexpr std::uint64_t kMaxPageRows = 100000;
// An unfiltered table is counted exactly unless the catalogue estimates more rows than this.
inline constexpr std::int64_t kExactCountLimit = 500000;

struct Filter {
  std::string column;
  std::string op;  // one of the 17 operator words, compared exactly
  std::string value;
  bool binary = false;  // a MySQL binary column: a "0x…" value (or a number) compares as the bytes it stands for
};

// A MySQL column type (as the table structure gives it) whose values are bytes: BINARY, VARBINARY, the BLOBs,
// BIT and the spatial types. Their values reach the page as "0x" and hexadecimal digits (BIT as its number).
bool binary_column_type(std::string_view data_type);

struct SortSpec {
  std::string column;
  bool desc = false;
};

struct TableQuery {
  std::string schema;
  std::string table;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::vector<Filter> filters;
  std::optional<std::string> raw_where;
  std::optional<std::string> order_by;
  bool order_desc = false;
  std::vector<SortSpec> sorts;
};

template <>
struct JsonRead<Filter> {
  static Filter read(const Json& v);
};
template <>
struct JsonRead<SortSpec> {
  static SortSpec read(const Json& v);
};
template <>
struct JsonRead<TableQuery> {
  static TableQuery read(const Json& v);
};

struct TableQueryText {
  std::string select;
  std::string count;
};

// `key_columns` order a page that asks for no sort. A sort ends with `tie_columns` (the key columns when that
// list is empty), each one not sorted already, so that rows equal on the sorted columns come in one order on
// every page and the pages split the table without repeating or skipping a row.
TableQueryText build_table_query(Driver driver, const TableQuery& query, const std::vector<std::string>& key_columns,
                                 const std::vector<std::string>& tie_columns = {});

// The columns that end a sort of a table: its primary key, else every column that the server can order by
// (PostgreSQL has no order for json, xml and the geometric types).
std::vector<std::string> sort_tie_columns(Driver driver, const std::vector<std::string>& primary_key,
                                          const std::vector<std::pair<std::string, std::string>>& name_and_type);
std::vector<std::string> filter_conditions(Driver driver, const std::vector<Filter>& filters);
std::optional<std::string> filter_condition(Driver driver, const Filter& filter);
std::string in_list(Driver driver, std::string_view value);
std::string like_pattern(Driver driver, std::string_view prefix, std::string_view value, std::string_view suffix);
std::string text_match_expr(Driver driver, std::string_view quoted_column);
std::string sort_item(Driver driver, const SortSpec& sort);

// Whether the total may come from the catalogue: no filters and no raw WHERE text with content.
bool wants_row_estimate(const TableQuery& query);
// The catalogue's row estimate of the table.
std::string row_estimate_sql(Driver driver, std::string_view schema, std::string_view table);
// The estimate when it reads as a whole number above the exact-count limit (negative counts as 0).
std::optional<std::uint64_t> usable_row_estimate(const std::optional<std::string>& cell);
// The exact count's cell as a number; 0 when missing or unreadable.
std::uint64_t row_count_value(const std::optional<std::string>& cell);

}  // namespace tabulo
