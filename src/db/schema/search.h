#pragma once
// The statements of the schema-wide search: one COUNT per table over a condition on every column.

#include <string>
#include <string_view>

#include "db/schema/records.h"

namespace tabulo {

// Backslash, then "%" and "_" escaped with a backslash (the servers' default LIKE escape).
std::string escape_search_term(std::string_view term);

// The literal of the pattern "%{escaped term}%".
std::string search_pattern_literal(Driver driver, std::string_view term);

// One column's condition. PostgreSQL compares the value cast to text, ignoring letter case; MySQL compares
// the value converted to utf8mb4, the pattern's character set, so that a column in another character set is
// searched rather than failing with a collation error.
std::string search_condition(Driver driver, std::string_view column, std::string_view pattern_literal);

// Every column's condition joined by " OR ": the WHERE text of the table's hits.
std::string search_where(Driver driver, const TableStructure& structure, std::string_view pattern_literal);

std::string search_count_sql(Driver driver, std::string_view schema, std::string_view table, std::string_view where);

}  // namespace tabulo
