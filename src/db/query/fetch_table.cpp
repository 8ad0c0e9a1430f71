/*
 * Builds one page of a table as JSON text. The table's structure supplies the keys, tie columns
 * and type names; build_table_query combines them with the request into a page SELECT and a count,
 * and the SELECT runs before the total is sought.
 */
#include "db/query/fetch_table.h"

#include "db/driver_ops.h"
#include "db/schema/schema_ops.h"
#include "db/session.h"

namespace tabulo {

std::string query_result_json(const QueryResult& result) {
  std::string out;
  append_query_result_json(out, result);
  return out;
}

Result<std::string> fetch_table_json(Session& session, TableQuery query) {
  const Driver driver = session.driver();
  // A larger limit is lowered without an error; `query` is a copy, so the caller's request keeps
  // its own value.
  if (query.limit > kMaxPageRows) query.limit = kMaxPageRows;

  // Without a structure the page keeps the runner's type names and has no default order.
  auto structure = load_table_structure(session, query.schema, query.table);
  std::vector<std::string> keys;
  std::vector<std::string> ties;
  if (structure.ok()) {
    keys = structure->primary_key;
    std::vector<std::pair<std::string, std::string>> columns;
    for (const auto& c : structure->columns) columns.emplace_back(c.name, c.data_type);
    ties = sort_tie_columns(driver, keys, columns);
    // A filter on a binary column compares the bytes that its "0x…" value stands for.
    for (auto& f : query.filters) {
      for (const auto& c : structure->columns) {
        if (c.name == f.column) {
          // Must be set before build_table_query below, which takes the filters as they stand at
          // that point.
          f.binary = driver_ops(driver).binary_as_hex_text() && binary_column_type(c.data_type);
          break;
        }
      }
    }
  }
  const TableQueryText text = build_table_query(driver, query, keys, ties);

  auto results = session_query(session, text.select);
  if (!results.ok()) return std::move(results).take_error();
  // An empty list counts as success up to here, and back() needs at least one result.
  if (results->empty()) return fail("no result");
  QueryResult page = std::move(results->back());
  results->clear();
  if (structure.ok()) {
    for (auto& column : page.columns) {
      for (const auto& known : structure->columns) {
        if (known.name == column.name) {
          // Matched by name; a column without a match keeps the runner's type name.
          column.type_name = known.data_type;
          break;
        }
      }
    }
  }

  std::uint64_t total = 0;
  bool estimated = false;
  if (wants_row_estimate(query)) {
    // A failed or unusable estimate is no error: `estimated` stays false and the exact count runs
    // instead.
    if (auto estimate =
            usable_row_estimate(query_scalar(session, row_estimate_sql(driver, query.schema, query.table)))) {
      total = *estimate;
      estimated = true;
    }
  }
  if (!estimated) {
    auto counted = session_query(session, text.count);
    if (!counted.ok()) return std::move(counted).take_error();
    std::optional<std::string> cell;
    if (!counted->empty()) {
      const auto& last = counted->back();
      if (!last.rows.empty() && !last.rows[0].empty() && last.rows[0][0]) cell = std::string(*last.rows[0][0]);
    }
    total = row_count_value(cell);
  }

  // The page is written straight into the reply, never copied.
  std::string out = "{\"result\":";
  append_query_result_json(out, page);
  out += ",\"total\":" + std::to_string(total);
  out += estimated ? ",\"estimated\":true" : ",\"estimated\":false";
  // Going through Json escapes the quotes and line breaks of the SELECT, which the surrounding
  // text needs to stay valid JSON.
  out += ",\"sql\":" + to_compact(Json(text.select)) + "}";
  return out;
}

}  // namespace tabulo
