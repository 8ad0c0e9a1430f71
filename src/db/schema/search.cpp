/*
 * Builds the SQL text of a table search in steps: the term is escaped, wrapped in % and quoted
 * once, then the same literal is used in every column's condition.
 */
#include "db/schema/search.h"

#include "db/driver_ops.h"
#include "db/sql_quote.h"

namespace tabulo {

// Backslash is escaped along with the two wildcards, so a typed one stays literal: 50%_a becomes
// 50\%\_a, and the pattern around it is %50\%\_a%.
std::string escape_search_term(std::string_view term) {
  std::string out;
  out.reserve(term.size());
  for (char c : term) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string search_pattern_literal(Driver driver, std::string_view term) {
  return sql_literal(driver, "%" + escape_search_term(term) + "%");
}

std::string search_condition(Driver driver, std::string_view column, std::string_view pattern_literal) {
  const DriverOps& ops = driver_ops(driver);
  return ops.search_condition(ops.quote_ident(column), pattern_literal);
}

std::string search_where(Driver driver, const TableStructure& structure, std::string_view pattern_literal) {
  std::string out;
  for (const auto& col : structure.columns) {
    if (!out.empty()) out += " OR ";
    out += search_condition(driver, col.name, pattern_literal);
  }
  return out;
}

// The condition is pasted in unchanged, so it must be non-empty and already quoted.
std::string search_count_sql(Driver driver, std::string_view schema, std::string_view table, std::string_view where) {
  return "SELECT COUNT(*) FROM " + qualified_name(driver, schema, table) + " WHERE " + std::string(where);
}

}  // namespace tabulo
