#include "db/schema/search.h"

#include "db/sql_quote.h"

namespace tabulo {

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
  const std::string c = quote_ident(driver, column);
  if (driver == Driver::Mysql) return "CONVERT(" + c + " USING utf8mb4) LIKE " + std::string(pattern_literal);
  return "CAST(" + c + " AS TEXT) ILIKE " + std::string(pattern_literal);
}

std::string search_where(Driver driver, const TableStructure& structure, std::string_view pattern_literal) {
  std::string out;
  for (const auto& col : structure.columns) {
    if (!out.empty()) out += " OR ";
    out += search_condition(driver, col.name, pattern_literal);
  }
  return out;
}

std::string search_count_sql(Driver driver, std::string_view schema, std::string_view table, std::string_view where) {
  return "SELECT COUNT(*) FROM " + qualified_name(driver, schema, table) + " WHERE " + std::string(where);
}

}  // namespace tabulo
