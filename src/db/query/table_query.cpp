/*
 * Turns a JSON request for one page of a table into SQL text, and reads the row totals that come
 * back. The JsonRead readers fill a TableQuery, and build_table_query joins its filters, raw WHERE
 * text and sorts into a page SELECT and a COUNT that share one WHERE clause. Filter values become
 * literals and column names are quoted on the way, while the raw WHERE text goes in as written.
 * Filter::binary must be set before the conditions are built, because it decides how a value is
 * compared.
 */
#include "db/query/table_query.h"

#include <algorithm>
#include <iterator>

#include "db/query/changes.h"
#include "db/driver_ops.h"
#include "db/sql_quote.h"
#include "util/numbers.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {

Filter JsonRead<Filter>::read(const Json& v) {
  RecordReader r(v, "Filter");
  Filter f;
  f.column = r.required<std::string>("column");
  f.op = r.required<std::string>("op");
  // `binary` is not read from the request and stays false here; until it is set from the column's
  // type, a "0x…" value is compared as ordinary text.
  f.value = r.optional<std::string>("value", "");
  return f;
}

SortSpec JsonRead<SortSpec>::read(const Json& v) {
  RecordReader r(v, "SortSpec");
  SortSpec s;
  s.column = r.required<std::string>("column");
  s.desc = r.optional<bool>("desc", false);
  return s;
}

TableQuery JsonRead<TableQuery>::read(const Json& v) {
  RecordReader r(v, "TableQuery");
  TableQuery q;
  q.schema = r.required<std::string>("schema");
  q.table = r.required<std::string>("table");
  q.limit = r.required<std::uint64_t>("limit");
  q.offset = r.required<std::uint64_t>("offset");
  q.filters = r.optional<std::vector<Filter>>("filters", {});
  q.raw_where = r.optional<std::optional<std::string>>("rawWhere", std::nullopt);
  q.order_by = r.optional<std::optional<std::string>>("orderBy", std::nullopt);
  q.order_desc = r.optional<bool>("orderDesc", false);
  q.sorts = r.optional<std::vector<SortSpec>>("sorts", {});
  return q;
}

bool binary_column_type(std::string_view data_type) {
  static constexpr std::string_view kTypes[] = {
      "binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob", "bit", "geometry", "point", "linestring",
      "polygon", "multipoint", "multilinestring", "multipolygon", "geometrycollection"};
  // Only the leading run of lower-case letters is looked up, so "varbinary(16)" matches as
  // "varbinary", while "BLOB" in capitals leaves an empty word and does not match.
  std::size_t end = 0;
  while (end < data_type.size() && data_type[end] >= 'a' && data_type[end] <= 'z') ++end;
  return std::find(std::begin(kTypes), std::end(kTypes), data_type.substr(0, end)) != std::end(kTypes);
}

namespace {

// The literal a filter compares with: on a MySQL binary column the bytes that "0x…" stands for.
std::string compared_literal(Driver driver, const Filter& f, std::string_view value) {
  if (f.binary && driver == Driver::Mysql) {
    // A value that has no binary reading falls through to the ordinary literal below.
    if (auto literal = binary_text_literal(value)) return std::move(*literal);
  }
  return sql_literal(driver, value);
}

// The IN list, split as `in_list` splits it.
std::string compared_list(Driver driver, const Filter& f) {
  if (!(f.binary && driver == Driver::Mysql)) return in_list(driver, f.value);
  std::string out;
  std::string_view rest = f.value;
  // The piece after the last comma ends the loop, so an empty value still yields one literal and
  // the IN parentheses are not left empty.
  for (bool first = true;; first = false) {
    const std::size_t comma = rest.find(',');
    if (!first) out += ", ";
    out += compared_literal(driver, f, trim_unicode_whitespace(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::string text_match_expr(Driver driver, std::string_view quoted_column) {
  return driver_ops(driver).text_match_expr(quoted_column);
}

// Every comma separates, so a listed value cannot contain one. "a, b" gives the literals for a and
// b, with the blanks around each piece trimmed.
std::string in_list(Driver driver, std::string_view value) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // After the first piece `start` is at least 1, so zero marks the first one, which takes no
    // separator.
    if (start != 0) out += ", ";
    out += sql_literal(driver, trim_unicode_whitespace(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string like_pattern(Driver driver, std::string_view prefix, std::string_view value, std::string_view suffix) {
  std::string pattern(prefix);
  for (char c : value) {
    // The escape character must itself be escaped: "50%_!" becomes "50!%!_!!". `prefix` and
    // `suffix` bypass this loop so that their "%" stays a wildcard.
    if (c == '!' || c == '%' || c == '_') pattern.push_back('!');
    pattern.push_back(c);
  }
  pattern += suffix;
  // Naming "!" replaces the default escape of LIKE, the backslash, so a backslash in the value
  // matches as an ordinary character.
  return sql_literal(driver, pattern) + " ESCAPE " + sql_literal(driver, "!");
}

// Nothing is returned for an empty column or an operator that matches no branch, and
// filter_conditions then leaves that filter out of the WHERE clause.
std::optional<std::string> filter_condition(Driver driver, const Filter& f) {
  if (f.column.empty()) return std::nullopt;
  const std::string c = quote_ident(driver, f.column);
  const std::string_view op = f.op;
  const std::string_view v = f.value;
  // The operator is copied into the SQL only after it has equalled one of these fixed words.
  if (op == "=" || op == "<" || op == ">" || op == "<>" || op == "<=" || op == ">=") {
    return c + " " + std::string(op) + " " + compared_literal(driver, f, v);
  }
  if (op == "IN") return c + " IN (" + compared_list(driver, f) + ")";
  if (op == "NOT IN") return c + " NOT IN (" + compared_list(driver, f) + ")";
  // Here the value is the pattern itself, so its "%" and "_" act as wildcards, unlike in CONTAINS
  // and its relatives below, which escape them.
  if (op == "LIKE") return c + " LIKE " + sql_literal(driver, v);
  if (op == "NOT LIKE") return c + " NOT LIKE " + sql_literal(driver, v);
  if (op == "BETWEEN") {
    // Only the first comma splits: "1, 5" gives the bounds 1 and 5, and "1,2,3" gives 1 and "2,3".
    const std::size_t comma = v.find(',');
    const std::string_view a = comma == std::string_view::npos ? v : v.substr(0, comma);
    const std::string_view b = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    return c + " BETWEEN " + compared_literal(driver, f, trim_unicode_whitespace(a)) + " AND " +
           compared_literal(driver, f, trim_unicode_whitespace(b));
  }
  if (op == "IS NULL") return c + " IS NULL";
  if (op == "IS NOT NULL") return c + " IS NOT NULL";
  const std::string e = text_match_expr(driver, c);
  const std::string w(driver_ops(driver).case_insensitive_like());
  if (op == "CONTAINS") return e + " " + w + " " + like_pattern(driver, "%", v, "%");
  if (op == "NOT CONTAINS") return e + " NOT " + w + " " + like_pattern(driver, "%", v, "%");
  if (op == "BEGINS WITH") return e + " " + w + " " + like_pattern(driver, "", v, "%");
  if (op == "ENDS WITH") return e + " " + w + " " + like_pattern(driver, "%", v, "");
  return std::nullopt;
}

std::vector<std::string> filter_conditions(Driver driver, const std::vector<Filter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) {
    if (auto c = filter_condition(driver, f)) out.push_back(std::move(*c));
  }
  return out;
}

std::string sort_item(Driver driver, const SortSpec& sort) {
  return quote_ident(driver, sort.column) + (sort.desc ? " DESC" : " ASC");
}

std::vector<std::string> sort_tie_columns(Driver driver, const std::vector<std::string>& primary_key,
                                          const std::vector<std::pair<std::string, std::string>>& name_and_type) {
  // A primary key already tells rows apart, so no other column is needed and its types are not
  // examined.
  if (!primary_key.empty()) return primary_key;
  std::vector<std::string> out;
  for (const auto& [name, type] : name_and_type) {
    if (driver == Driver::Postgres) {
      // An array is ordered by its elements, so "json[][]" is tested as "json". The comparison is
      // for the whole name, which keeps "jsonb" as a usable column.
      std::string_view base(type);
      while (base.ends_with("[]")) base.remove_suffix(2);
      static constexpr std::string_view kUnordered[] = {"json", "xml", "point", "line", "lseg",
                                                         "box",  "path", "polygon", "circle"};
      if (std::find(std::begin(kUnordered), std::end(kUnordered), base) != std::end(kUnordered)) continue;
    }
    out.push_back(name);
  }
  return out;
}

TableQueryText build_table_query(Driver driver, const TableQuery& q, const std::vector<std::string>& key_columns,
                                 const std::vector<std::string>& tie_columns) {
  const std::string table = qualified_name(driver, q.schema, q.table);

  std::vector<std::string> conditions = filter_conditions(driver, q.filters);
  if (q.raw_where) {
    const std::string_view raw = trim_unicode_whitespace(*q.raw_where);
    // The parentheses keep an OR inside the raw text from binding across the AND that joins it to
    // the filters: "a OR b" after filter c becomes c AND (a OR b).
    if (!raw.empty()) conditions.push_back("(" + std::string(raw) + ")");
  }
  std::string where;
  for (const auto& c : conditions) where += (where.empty() ? " WHERE " : " AND ") + c;

  std::string order;
  std::vector<std::string> sorted;
  // The `sorts` list takes precedence; `order_by` and `order_desc` count only when it is empty.
  if (!q.sorts.empty()) {
    for (const auto& s : q.sorts) {
      order += (order.empty() ? " ORDER BY " : ", ") + sort_item(driver, s);
      sorted.push_back(s.column);
    }
  } else if (q.order_by && !q.order_by->empty()) {
    order = " ORDER BY " + quote_ident(driver, *q.order_by) + (q.order_desc ? " DESC" : " ASC");
    sorted.push_back(*q.order_by);
  }
  if (!sorted.empty()) {
    // Sorting by city with tie columns id and city gives city ASC, id: the second city is skipped
    // because it is already sorted.
    for (const auto& t : tie_columns.empty() ? key_columns : tie_columns) {
      if (std::find(sorted.begin(), sorted.end(), t) == sorted.end()) order += ", " + quote_ident(driver, t);
    }
  } else {
    // Without a requested sort the tie columns are not used, and an empty key leaves the statement
    // with no ORDER BY.
    for (const auto& k : key_columns) order += (order.empty() ? " ORDER BY " : ", ") + quote_ident(driver, k);
  }

  TableQueryText out;
  out.select = "SELECT * FROM " + table + where + order + " LIMIT " + std::to_string(q.limit) + " OFFSET " +
               std::to_string(q.offset);
  // Without ORDER BY, LIMIT and OFFSET, this counts the matching rows of all pages together.
  out.count = "SELECT COUNT(*) FROM " + table + where;
  return out;
}

bool wants_row_estimate(const TableQuery& q) {
  // Any entry in `filters` rules the estimate out, even one that filter_condition would drop.
  return q.filters.empty() && (!q.raw_where || trim_unicode_whitespace(*q.raw_where).empty());
}

std::string row_estimate_sql(Driver driver, std::string_view schema, std::string_view table) {
  return driver_ops(driver).row_estimate_sql(schema, table);
}

std::optional<std::uint64_t> usable_row_estimate(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  auto n = parse_i64(*cell);
  if (!n) return std::nullopt;
  // The limit itself is refused: 500000 gives nothing, 500001 is returned. Negative numbers stop
  // here too, before the cast to unsigned.
  if (*n <= kExactCountLimit) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

std::uint64_t row_count_value(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  return parse_u64(*cell).value_or(0);
}

}  // namespace tabulo
