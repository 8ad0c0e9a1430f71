// The command adapters of queries and schema browsing: each looks its session up and calls the database layer.

#include "commands/query_commands.h"

#include "commands/dispatcher.h"
#include "commands/progress_events.h"
#include "commands/with_session.h"
#include "db/query/apply_changes.h"
#include "db/query/changes.h"
#include "db/query/execute_readonly.h"
#include "db/query/fetch_table.h"
#include "db/query/process.h"
#include "db/schema/schema_ops.h"
#include "db/session.h"

namespace tabulo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// The bodies share one pattern: the session id goes to with_session, the work is done in its
// callback, and the callback's Result becomes the reply. The callbacks capture the body's locals
// by reference, so they must finish before the body returns and must not be stored for later.
void register_query_commands(Dispatcher& d) {
  d.add("execute", {{"sessionId", kText}, {"sql", kText}}, "list of QueryResult", kUsesState,
        [](CommandContext& ctx, std::string id, std::string sql) -> Result<JsonText> {
          return with_session(ctx, id, [&](Session& s) -> Result<JsonText> {
            auto results = run_user_sql(s, sql);
            if (!results.ok()) return std::move(results).take_error();
            // JsonText marks the text as finished JSON. Returned as a plain string it would be
            // encoded once more, and the page would get a quoted "[]" in place of an empty list.
            return JsonText{query_results_json(results.value())};
          });
        });
  // Takes the same arguments and gives the same reply form as execute, so the page can read both
  // alike; only the database call differs.
  d.add("execute_readonly", {{"sessionId", kText}, {"sql", kText}}, "list of QueryResult", kUsesState,
        [](CommandContext& ctx, std::string id, std::string sql) -> Result<JsonText> {
          return with_session(ctx, id, [&](Session& s) -> Result<JsonText> {
            auto results = execute_readonly(s, sql);
            if (!results.ok()) return std::move(results).take_error();
            return JsonText{query_results_json(results.value())};
          });
        });
  d.add("run_statements", {{"sessionId", kText}, {"statements", kTextList}, {"transaction", kBool}}, "list of text",
        kUsesState,
        [](CommandContext& ctx, std::string id, std::vector<std::string> statements,
           bool transaction) -> Result<std::vector<std::string>> {
          // A long batch (a SQL dump's import) shows the statements done in the session's workspace window.
          ProgressEvents events(ctx.shell(), id, "statements-progress");
          // Holds the events object by reference because it remembers when it last sent. Copies of
          // this lambda then share one time limit, and 1,000 statements of 1 ms each send about
          // ten events, not a thousand.
          auto progress = [&events](std::uint64_t done, std::uint64_t total) { events(done, total); };
          // The events object is declared outside this call, so it outlives every progress report
          // of the batch.
          return with_session(ctx, id,
                              [&](Session& s) { return run_statement_batch(s, statements, transaction, progress); });
        });
  d.add("preview_changes", {{"sessionId", kText}, {"changes", "list of Change"}}, "list of text", kUsesState,
        [](CommandContext& ctx, std::string id, std::vector<Change> changes) -> Result<std::vector<std::string>> {
          // Only the database kind is read: no connection lock, so it answers while the session is busy.
          return with_session(ctx, id, [&](Session& s) { return change_statements(s.driver(), changes); });
        });
  // Takes the same change list as preview_changes but hands over the whole session, not just its
  // driver, because the changes are carried out on the connection.
  d.add("apply_changes", {{"sessionId", kText}, {"changes", "list of Change"}}, "list of text", kUsesState,
        [](CommandContext& ctx, std::string id, std::vector<Change> changes) -> Result<std::vector<std::string>> {
          return with_session(ctx, id, [&](Session& s) { return apply_changes(s, changes); });
        });
  d.add("list_schemas", {{"sessionId", kText}}, "list of text", kUsesState,
        [](CommandContext& ctx, std::string id) -> Result<std::vector<std::string>> {
          return with_session(ctx, id, [&](Session& s) { return list_schemas(s); });
        });
  d.add("set_schema", {{"sessionId", kText}, {"schema", kText}}, "null", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema) -> Result<Null> {
          // Setting a schema yields only success or failure; as_null fits that to the null reply.
          return with_session(ctx, id, [&](Session& s) { return as_null(set_schema(s, schema)); });
        });
  // The schema to list comes with the call, so the page can name any schema here without going
  // through set_schema.
  d.add("list_objects", {{"sessionId", kText}, {"schema", kText}}, "SchemaObjects", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema) -> Result<SchemaObjects> {
          return with_session(ctx, id, [&](Session& s) { return list_schema_objects(s, schema); });
        });
  d.add("fetch_table", {{"sessionId", kText}, {"query", "TableQuery"}}, "TablePage", kUsesState,
        [](CommandContext& ctx, std::string id, TableQuery query) -> Result<JsonText> {
          // The page is already JSON text when it comes back, so it is wrapped to avoid being
          // quoted again. The query is moved out, so this callback can run only once.
          return with_session(ctx, id, [&](Session& s) { return as_json_text(fetch_table_json(s, std::move(query))); });
        });
  d.add("table_structure", {{"sessionId", kText}, {"schema", kText}, {"table", kText}}, "TableStructure", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema, std::string table) -> Result<TableStructure> {
          return with_session(ctx, id, [&](Session& s) { return load_table_structure(s, schema, table); });
        });
  d.add("table_info", {{"sessionId", kText}, {"schema", kText}, {"table", kText}}, "list of pairs of text", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema, std::string table) -> Result<Pairs> {
          // A list of pairs, unlike a map, keeps the order of the database layer and allows a name
          // to appear twice.
          return with_session(ctx, id, [&](Session& s) { return table_info(s, schema, table); });
        });
  d.add("table_ddl", {{"sessionId", kText}, {"schema", kText}, {"table", kText}}, "text", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema, std::string table) -> Result<std::string> {
          return with_session(ctx, id, [&](Session& s) { return table_ddl(s, schema, table); });
        });
  d.add("item_overview", {{"sessionId", kText}, {"schema", kText}}, "QueryResult", kUsesState,
        [](CommandContext& ctx, std::string id, std::string schema) -> Result<JsonText> {
          return with_session(ctx, id, [&](Session& s) -> Result<JsonText> {
            auto overview = item_overview(s, schema);
            if (!overview.ok()) return std::move(overview).take_error();
            // There is one result here, so the single-result writer is used and the reply is not
            // wrapped in a list as in execute.
            return JsonText{query_result_json(overview.value())};
          });
        });
  d.add(
      "search_database", {{"sessionId", kText}, {"schema", kText}, {"term", kText}}, "list of SearchHit", kUsesState,
      [](CommandContext& ctx, std::string id, std::string schema, std::string term) -> Result<std::vector<SearchHit>> {
        // The hits are returned as records, so the dispatcher builds a JSON tree from them before
        // writing text, unlike the table pages and query results.
        return with_session(ctx, id, [&](Session& s) { return search_database(s, schema, term); });
      });
  d.add("process_list_sql", {{"sessionId", kText}}, "text", kUsesState,
        [](CommandContext& ctx, std::string id) -> Result<std::string> {
          // Only the driver is passed, so this produces the statement without running it; the page
          // has to send it through another command to see the processes.
          return with_session(ctx, id, [&](Session& s) -> Result<std::string> { return process_list_sql(s.driver()); });
        });
  // Replies with the statement it ran, which the page writes to the console.
  d.add("kill_process", {{"sessionId", kText}, {"pid", kText}}, "text", kUsesState,
        [](CommandContext& ctx, std::string id, std::string pid) -> Result<std::string> {
          // The pid arrives as text and is passed on unparsed, so judging whether it is a usable
          // process id is left to kill_process.
          return with_session(ctx, id, [&](Session& s) { return kill_process(s, pid); });
        });
}

}  // namespace tabulo
