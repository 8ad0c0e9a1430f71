/*
 * Binds the query and schema command names to the functions that do the work. A handler passes its
 * session id to with_session, which finds the session and runs the handler's body on it, or
 * returns the lookup's error without running the body. The helpers above the registration adapt
 * results to the reply types: as_text for text that is already JSON, as_null for a bare Status.
 */
#include "db/query/query_commands.h"

#include "app/app.h"
#include "db/query/apply_changes.h"
#include "db/query/changes.h"
#include "db/query/fetch_table.h"
#include "db/query/process.h"
#include "db/query/read_only_guard.h"
#include "db/query/read_only_run.h"
#include "db/schema/mysql_catalog.h"
#include "db/schema/pg_catalog.h"
#include "db/schema/schema_ops.h"
#include "db/session.h"

namespace tabulo {
namespace {

using SessionPtr = std::shared_ptr<Session>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Both checks and the run get the same `statement`, so what was tested is what is sent, not the
// raw `sql`. The function has the name and parameters of the one in execute_readonly.h; including
// that header here would make the unqualified call below ambiguous.
Result<std::string> execute_readonly(Session& session, const std::string& sql) {
  const std::string statement = read_only_statement_text(sql);
  // Both textual checks run before the connection lock is taken: a refusal never waits for a busy session.
  if (auto refusal = check_read_only(session.driver(), statement)) return fail(*refusal);
  if (auto refusal = check_read_only_as_server(session.driver(), statement)) return fail(*refusal);
  auto results = run_read_only(session, statement);
  if (!results.ok()) return std::move(results).take_error();
  return query_results_json(results.value());
}

Result<std::string> item_overview(Session& session, const std::string& schema) {
  // Every driver other than MySQL takes the PostgreSQL catalogue query.
  auto results = session_query(
      session, session.driver() == Driver::Mysql ? mysql::overview_sql(schema) : pg::overview_sql(schema));
  if (!results.ok()) return std::move(results).take_error();
  // Guards the back() below, which is undefined on an empty list.
  if (results->empty()) return fail("no result");
  return query_result_json(results->back());
}

// Overloads the kill_process of process.h, which takes a string_view. The command holds its pid as
// a std::string, so this one is the exact match and wins; it gives a Status, which as_null needs,
// rather than the statement.
Status kill_process(Session& session, const std::string& pid) {
  auto statement = kill_statement(session.driver(), pid);
  if (!statement.ok()) return std::move(statement).take_error();
  auto results = session_query(session, statement.value());
  if (!results.ok()) return std::move(results).take_error();
  return {};
}

// Looks the session up, then runs `body` on it.
template <class F>
auto with_session(CommandContext& ctx, const std::string& id, F&& body) -> decltype(body(std::declval<Session&>())) {
  // The lookup's result lives in this frame until `body` returns, so a body must not keep the
  // Session reference for later use.
  auto session = get_session(ctx.state(), id);
  // The error converts to the body's own return type, so every body has to return a Result.
  if (!session.ok()) return std::move(session).take_error();
  return body(*session.value());
}

// Marks finished JSON text as JsonText; an error passes through unchanged.
template <class T>
Result<JsonText> as_text(Result<T> r) {
  if (!r.ok()) return std::move(r).take_error();
  return JsonText{std::move(r).value()};
}

Result<Null> as_null(Status st) {
  if (!st.ok()) return std::move(st).take_error();
  return Null{};
}

}  // namespace

// The inner lambdas capture the handler's arguments by reference. That holds because with_session
// calls them before it returns; a body that was stored or run later would need copies.
void register_query_commands(App& app) {
  auto& d = app.dispatcher();
  d.add("execute", [](CommandContext& ctx, std::string id, std::string sql) -> Result<JsonText> {
    return with_session(ctx, id, [&](Session& s) -> Result<JsonText> {
      // The text runs as received, without the read-only checks, and the reply carries the whole
      // list of results.
      auto results = session_query(s, sql);
      if (!results.ok()) return std::move(results).take_error();
      return JsonText{query_results_json(results.value())};
    });
  });
  d.add("execute_readonly", [](CommandContext& ctx, std::string id, std::string sql) -> Result<JsonText> {
    return with_session(ctx, id, [&](Session& s) { return as_text(execute_readonly(s, sql)); });
  });
  d.add("run_statements",
        [](CommandContext& ctx, std::string id, std::vector<std::string> statements,
           bool transaction) -> Result<std::vector<std::string>> {
          return with_session(ctx, id, [&](Session& s) { return run_statement_batch(s, statements, transaction); });
        });
  d.add("preview_changes",
        [](CommandContext& ctx, std::string id, std::vector<Change> changes) -> Result<std::vector<std::string>> {
          // Only the database kind is read: no connection lock, so it answers while the session is busy.
          return with_session(ctx, id, [&](Session& s) { return change_statements(s.driver(), changes); });
        });
  d.add("apply_changes",
        [](CommandContext& ctx, std::string id, std::vector<Change> changes) -> Result<std::vector<std::string>> {
          return with_session(ctx, id, [&](Session& s) { return apply_changes(s, changes); });
        });
  d.add("list_schemas", [](CommandContext& ctx, std::string id) -> Result<std::vector<std::string>> {
    return with_session(ctx, id, [&](Session& s) { return list_schemas(s); });
  });
  d.add("set_schema", [](CommandContext& ctx, std::string id, std::string schema) -> Result<Null> {
    return with_session(ctx, id, [&](Session& s) { return as_null(set_schema(s, schema)); });
  });
  d.add("list_objects", [](CommandContext& ctx, std::string id, std::string schema) -> Result<SchemaObjects> {
    return with_session(ctx, id, [&](Session& s) { return list_schema_objects(s, schema); });
  });
  d.add("fetch_table", [](CommandContext& ctx, std::string id, TableQuery query) -> Result<JsonText> {
    // The body runs at most once and the handler owns `query`, so it can be moved on.
    return with_session(ctx, id, [&](Session& s) { return as_text(fetch_table_json(s, std::move(query))); });
  });
  d.add("table_structure",
        [](CommandContext& ctx, std::string id, std::string schema, std::string table) -> Result<TableStructure> {
          return with_session(ctx, id, [&](Session& s) { return load_table_structure(s, schema, table); });
        });
  d.add("table_info", [](CommandContext& ctx, std::string id, std::string schema, std::string table) -> Result<Pairs> {
    return with_session(ctx, id, [&](Session& s) { return table_info(s, schema, table); });
  });
  d.add("table_ddl",
        [](CommandContext& ctx, std::string id, std::string schema, std::string table) -> Result<std::string> {
          return with_session(ctx, id, [&](Session& s) { return table_ddl(s, schema, table); });
        });
  d.add("item_overview", [](CommandContext& ctx, std::string id, std::string schema) -> Result<JsonText> {
    return with_session(ctx, id, [&](Session& s) { return as_text(item_overview(s, schema)); });
  });
  d.add(
      "search_database",
      [](CommandContext& ctx, std::string id, std::string schema, std::string term) -> Result<std::vector<SearchHit>> {
        return with_session(ctx, id, [&](Session& s) { return search_database(s, schema, term); });
      });
  d.add("process_list_sql", [](CommandContext& ctx, std::string id) -> Result<std::string> {
    // process_list_sql gives a plain string; the explicit return type wraps it in a Result, so
    // that with_session can also return a failed lookup. The query is only handed back here, not
    // run.
    return with_session(ctx, id, [&](Session& s) -> Result<std::string> { return process_list_sql(s.driver()); });
  });
  d.add("kill_process", [](CommandContext& ctx, std::string id, std::string pid) -> Result<Null> {
    return with_session(ctx, id, [&](Session& s) { return as_null(kill_process(s, pid)); });
  });
}

}  // namespace tabulo
