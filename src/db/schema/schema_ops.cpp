#include "db/schema/schema_ops.h"

#include <map>
#include <mutex>

#include "db/schema/mysql_catalog.h"
#include "db/schema/pg_catalog.h"
#include "db/schema/search.h"
#include "db/session.h"
#include "util/numbers.h"

namespace tabulo {
namespace {

Dialect dialect(const Session& session) {
  return dialect_of(session.driver(), session.server_version);
}

}  // namespace

Result<SchemaObjects> list_schema_objects(Session& session, std::string_view schema) {
  const Driver d = session.driver();
  std::lock_guard lock(session.connection_lock());
  auto relations = client_query_rows(session.client(),
                                     d == Driver::Mysql ? mysql::relations_sql(schema) : pg::relations_sql(schema));
  if (!relations.ok()) return std::move(relations).take_error();
  auto routines =
      client_query_rows(session.client(), d == Driver::Mysql ? mysql::routines_sql(schema) : pg::routines_sql(schema));
  if (!routines.ok()) return std::move(routines).take_error();
  return schema_objects_from_rows(d, relations.value(), routines.value());
}

Result<TableStructure> pg_table_structure(PgClient& client, std::string_view schema, std::string_view table) {
  auto columns = pg_query_rows(client, pg::structure_columns_sql(schema, table));
  if (!columns.ok()) return std::move(columns).take_error();
  auto key = pg_query_rows(client, pg::structure_primary_key_sql(schema, table));
  if (!key.ok()) return std::move(key).take_error();
  auto foreign = pg_query_rows(client, pg::structure_foreign_keys_sql(schema, table));
  if (!foreign.ok()) return std::move(foreign).take_error();
  auto indexes = pg_query_rows(client, pg::structure_indexes_sql(schema, table));
  if (!indexes.ok()) return std::move(indexes).take_error();
  return pg::table_structure_from_rows(columns.value(), key.value(), foreign.value(), indexes.value());
}

Result<TableStructure> load_table_structure(Session& session, std::string_view schema, std::string_view table) {
  const Dialect dia = dialect(session);
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  if (auto* pg = std::get_if<PgClient>(&client)) return pg_table_structure(*pg, schema, table);
  auto& my = std::get<MysqlClient>(client);
  auto columns = mysql_query_rows(my, mysql::structure_columns_sql(schema, table));
  if (!columns.ok()) return std::move(columns).take_error();
  auto foreign = mysql_query_rows(my, mysql::structure_foreign_keys_sql(schema, table));
  if (!foreign.ok()) return std::move(foreign).take_error();
  auto indexes = mysql_query_rows(my, mysql::structure_indexes_sql(dia, schema, table));
  if (!indexes.ok()) return std::move(indexes).take_error();
  return mysql::table_structure_from_rows(dia, columns.value(), foreign.value(), indexes.value());
}

Result<std::vector<std::string>> list_schemas(Session& session) {
  const Driver d = session.driver();
  Result<TextRows> rows = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_query_rows(session.client(), d == Driver::Mysql ? mysql::list_schemas_sql() : pg::list_schemas_sql());
  }();
  if (!rows.ok()) return std::move(rows).take_error();
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const auto& row : rows.value()) out.push_back(cell_text(row, 0));
  return out;
}

Status set_schema(Session& session, const std::string& schema) {
  const std::string sql =
      session.driver() == Driver::Mysql ? mysql::set_schema_sql(schema) : pg::set_schema_sql(schema);
  Status st = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_execute_discard(session.client(), sql);
  }();
  if (!st.ok()) return st;
  // Recorded under the schema lock only after the connection lock is released.
  session.set_schema(schema);
  return {};
}

Result<std::vector<std::pair<std::string, std::string>>> table_info(Session& session, std::string_view schema,
                                                                    std::string_view table) {
  const bool mysql = session.driver() == Driver::Mysql;
  Result<TextRows> rows = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_query_rows(session.client(),
                             mysql ? mysql::table_info_sql(schema, table) : pg::table_info_sql(schema, table));
  }();
  if (!rows.ok()) return std::move(rows).take_error();
  return mysql ? mysql::table_info_from_rows(rows.value()) : pg::table_info_from_rows(rows.value());
}

Result<std::string> table_ddl(Session& session, std::string_view schema, std::string_view table) {
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  if (auto* my = std::get_if<MysqlClient>(&client)) {
    auto rows = mysql_query_rows(*my, mysql::show_create_table_sql(schema, table));
    if (!rows.ok()) return std::move(rows).take_error();
    return mysql::table_ddl_from_rows(rows.value());
  }
  auto& pgc = std::get<PgClient>(client);
  auto structure = pg_table_structure(pgc, schema, table);
  if (!structure.ok()) return std::move(structure).take_error();
  auto kinds = pg_query_rows(pgc, pg::ddl_column_kinds_sql(schema, table));
  if (!kinds.ok()) return std::move(kinds).take_error();
  auto indexes = pg_query_rows(pgc, pg::ddl_index_definitions_sql(schema, table));
  if (!indexes.ok()) return std::move(indexes).take_error();
  return pg::table_ddl(schema, table, structure.value(), kinds.value(), indexes.value());
}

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
    return client_query_rows(session.client(),
                             d == Driver::Mysql ? mysql::schema_columns_sql(schema) : pg::schema_columns_sql(schema));
  }();
  if (all.ok()) {
    for (const auto& row : all.value()) {
      ColumnInfo column;
      column.name = cell_text(row, 1);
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
      auto loaded = load_table_structure(session, schema, table);
      if (!loaded.ok()) continue;
      structure = std::move(loaded).value();
    }
    if (structure.columns.empty()) continue;
    std::string where = search_where(d, structure, pattern);
    auto count = query_scalar(session, search_count_sql(d, schema, table, where));
    if (!count) continue;
    const std::uint64_t n = parse_u64(*count).value_or(0);
    if (n > 0) hits.push_back(SearchHit{table, n, std::move(where)});
  }
  return hits;
}

}  // namespace tabulo
