/*
 * Runs the driver's catalogue statements on a session's connection and decodes their rows into
 * schema records. The driver supplies the SQL or does the whole read itself, while these functions
 * hold the connection lock around direct use of the client. Most errors go back to the caller
 * unchanged, but the database search passes over tables it cannot read. That search builds on the
 * object list, then counts matches table by table, taking the lock anew for its steps rather than
 * holding it throughout.
 */
#include "db/schema/schema_ops.h"

#include <map>
#include <mutex>

#include "db/driver_ops.h"
#include "db/schema/search.h"
#include "db/session.h"
#include "util/numbers.h"

namespace tabulo {
namespace {

Dialect dialect(const Session& session) {
  return dialect_of(session.driver(), session.server_version);
}

}  // namespace

// If either statement fails, its error is returned and no partial lists are. The single lock keeps
// other users of the connection from running statements between the two reads.
Result<SchemaObjects> list_schema_objects(Session& session, std::string_view schema) {
  const DriverOps& ops = driver_ops(session.driver());
  std::lock_guard lock(session.connection_lock());
  auto relations = client_query_rows(session.client(), ops.relations_sql(schema));
  if (!relations.ok()) return std::move(relations).take_error();
  auto routines = client_query_rows(session.client(), ops.routines_sql(schema));
  if (!routines.ok()) return std::move(routines).take_error();
  return schema_objects_from_rows(session.driver(), relations.value(), routines.value());
}

Result<TableStructure> load_table_structure(Session& session, std::string_view schema, std::string_view table) {
  const Dialect dia = dialect(session);
  std::lock_guard lock(session.connection_lock());
  return driver_ops(session.driver()).table_structure(session.client(), dia, schema, table);
}

// The lambda limits the lock to the query itself; the rows are owned copies, so they are decoded
// after it is released.
Result<std::vector<std::string>> list_schemas(Session& session) {
  const std::string sql = driver_ops(session.driver()).list_schemas_sql();
  Result<TextRows> rows = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_query_rows(session.client(), sql);
  }();
  if (!rows.ok()) return std::move(rows).take_error();
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const auto& row : rows.value()) out.push_back(cell_text(row, 0));
  return out;
}

Status set_schema(Session& session, const std::string& schema) {
  const std::string sql = driver_ops(session.driver()).set_schema_sql(schema);
  Status st = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_execute_discard(session.client(), sql);
  }();
  // A failed statement returns here, so the session keeps the schema it had recorded before.
  if (!st.ok()) return st;
  // Recorded under the schema lock only after the connection lock is released.
  session.set_schema(schema);
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>> table_info(Session& session, std::string_view schema,
                                                                    std::string_view table) {
  const DriverOps& ops = driver_ops(session.driver());
  Result<TextRows> rows = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_query_rows(session.client(), ops.table_info_sql(schema, table));
  }();
  if (!rows.ok()) return std::move(rows).take_error();
  return ops.table_info_from_rows(rows.value());
}

// The driver gets the bare client, not the session, so the lock has to be held here for as long as
// its call runs.
Result<std::string> table_ddl(Session& session, std::string_view schema, std::string_view table) {
  const Dialect dia = dialect(session);
  std::lock_guard lock(session.connection_lock());
  return driver_ops(session.driver()).table_ddl(session.client(), dia, schema, table);
}

Result<SqlExportParts> sql_export_parts(Session& session, std::string_view schema, const std::vector<std::string>& tables,
                                        const std::vector<std::string>& views) {
  std::lock_guard lock(session.connection_lock());
  return driver_ops(session.driver()).sql_export_parts(session.client(), schema, tables, views);
}

Result<QueryResult> item_overview(Session& session, std::string_view schema) {
  auto results = session_query(session, driver_ops(session.driver()).overview_sql(schema));
  if (!results.ok()) return std::move(results).take_error();
  // back() on an empty list would be undefined, so a run without results becomes an error.
  if (results->empty()) return fail("no result");
  return std::move(results->back());
}

// Counts, for each table of the schema, the rows in which some column matches the term; views are
// not searched. The lock is released between steps, so a table may change or vanish meanwhile, and
// a table whose columns or count cannot be read is left out instead of failing the search.
Result<std::vector<SearchHit>> search_database(Session& session, std::string_view schema, std::string_view term) {
  auto objects = list_schema_objects(session, schema);
  if (!objects.ok()) return std::move(objects).take_error();
  const Driver d = session.driver();
  const std::string pattern = search_pattern_literal(d, term);

  // The columns of all tables in one catalogue read: the search needs only their names, and one structure
  // load per table would cost more than the table's COUNT. When that read fails, each table is loaded alone.
  std::map<std::string, TableStructure, std::less<>> columns;
  Result<TextRows> all = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_query_rows(session.client(), driver_ops(d).schema_columns_sql(schema));
  }();
  if (all.ok()) {
    for (const auto& row : all.value()) {
      ColumnInfo column;
      column.name = cell_text(row, 1);
      // The first row of a table creates its entry, and later rows append to it in the order the
      // catalogue gave them. Only column names are filled in, which is all that search_where
      // reads.
      columns[cell_text(row, 0)].columns.push_back(std::move(column));
    }
  }

  std::vector<SearchHit> hits;
  for (const auto& table : objects->tables) {
    TableStructure structure;
    if (all.ok()) {
      auto it = columns.find(table);
      if (it == columns.end()) continue;
      structure = std::move(it->second);
    } else {
      // This call takes the connection lock itself, so it is made with no lock held here.
      auto loaded = load_table_structure(session, schema, table);
      if (!loaded.ok()) continue;
      structure = std::move(loaded).value();
    }
    // Without columns the condition would be empty and the statement would end in a bare WHERE.
    if (structure.columns.empty()) continue;
    std::string where = search_where(d, structure, pattern);
    auto count = query_scalar(session, search_count_sql(d, schema, table, where));
    if (!count) continue;
    // A count that does not parse is taken as 0, so the table gives no hit.
    const std::uint64_t n = parse_u64(*count).value_or(0);
    if (n > 0) hits.push_back(SearchHit{table, n, std::move(where)});
  }
  return hits;
}

}  // namespace tabulo
