/*
 * Describes the page commands as plain data; nothing here runs one. Each row goes through cmd,
 * which unpacks a small flag mask into the three booleans of CommandSpec, and command_table hands
 * out a read-only view of the finished list. Changing a row changes what callers are told about
 * the command's arguments, reply and calling needs, so it has to stay in step with the body
 * registered elsewhere under the same name.
 */
#include "app/command_table.h"

namespace tabulo {
namespace {

// These labels, like the names and replies in the rows, are string literals, so the string_views
// in the table stay valid for the whole program. Text built at run time must not be put in a row,
// as its view would outlive it.
constexpr std::string_view kText = "text";
constexpr std::string_view kOptText = "optional text";
constexpr std::string_view kBool = "true or false";
constexpr std::string_view kTextList = "list of text";

// Flags: S = uses AppState, A = uses the application handle, Y = synchronous.
enum Flags : unsigned { None = 0, S = 1, A = 2, Y = 4 };

// Each flag is one bit: A | Y is 6, which gives uses_state false, uses_app true and synchronous
// true, and None leaves all three false. The initialiser is positional, so the three tests must
// keep the order of the fields in CommandSpec; swapping two would still compile.
CommandSpec cmd(std::string_view name, std::vector<ArgSpec> args, std::string_view reply, unsigned flags) {
  return CommandSpec{name, std::move(args), reply, (flags & S) != 0, (flags & A) != 0, (flags & Y) != 0};
}

// Arguments are listed in reading order, so moving one within a row is more than a cosmetic
// change. Y appears only on the first two rows; a command marked with it runs on the main thread
// and holds that thread while it works. S and A are independent: copy_connection_url and pick_path
// carry both, open_workspace only A, and ai_status neither. Nothing here rejects a name listed
// twice.
std::vector<CommandSpec> build_table() {
  // A braced list copies its elements into the vector, a cost paid once because command_table
  // keeps the result.
  return {
      cmd("show_welcome", {}, "null", A | Y),
      cmd("set_close_guard", {{"sessionId", kText}, {"guarded", kBool}}, "null", A | Y),
      // connection profiles
      cmd("list_connections", {}, "list of ConnectionConfig", S),
      cmd("save_connection", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "ConnectionConfig", S),
      cmd("delete_connection", {{"id", kText}}, "null", S),
      cmd("has_saved_password", {{"id", kText}}, "true or false", None),
      cmd("rename_group", {{"from", kText}, {"to", kText}}, "null", S),
      cmd("copy_connection_url", {{"id", kText}, {"withPassword", kBool}}, "null", S | A),
      // database sessions
      cmd("test_connection", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "text", S),
      cmd("connect", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "SessionInfo", S),
      cmd("reconnect", {{"sessionId", kText}}, "SessionInfo", S),
      cmd("disconnect", {{"sessionId", kText}}, "null", S),
      cmd("session_info", {{"sessionId", kText}}, "SessionInfo", S),
      cmd("open_workspace", {{"sessionId", kText}, {"title", kText}}, "null", A),
      // queries and schema browsing
      cmd("execute", {{"sessionId", kText}, {"sql", kText}}, "list of QueryResult", S),
      cmd("execute_readonly", {{"sessionId", kText}, {"sql", kText}}, "list of QueryResult", S),
      cmd("run_statements", {{"sessionId", kText}, {"statements", kTextList}, {"transaction", kBool}}, "list of text",
          S),
      cmd("preview_changes", {{"sessionId", kText}, {"changes", "list of Change"}}, "list of text", S),
      cmd("apply_changes", {{"sessionId", kText}, {"changes", "list of Change"}}, "list of text", S),
      cmd("export_csv",
          {{"sessionId", kText}, {"sql", kText}, {"path", kText}, {"delimiter", kText}, {"header", kBool}, {"nullAsEmpty", kBool},
           {"lineBreakToSpace", kBool}, {"escapeFormulas", kBool}},
          "non-negative integer", S),
      cmd("import_rows",
          {{"sessionId", kText}, {"schema", kText}, {"table", kText}, {"columns", kTextList}, {"rows", "list of lists of optional text"}},
          "non-negative integer", S),
      cmd("list_schemas", {{"sessionId", kText}}, "list of text", S),
      cmd("set_schema", {{"sessionId", kText}, {"schema", kText}}, "null", S),
      cmd("list_objects", {{"sessionId", kText}, {"schema", kText}}, "SchemaObjects", S),
      cmd("fetch_table", {{"sessionId", kText}, {"query", "TableQuery"}}, "TablePage", S),
      cmd("table_structure", {{"sessionId", kText}, {"schema", kText}, {"table", kText}}, "TableStructure", S),
      cmd("table_info", {{"sessionId", kText}, {"schema", kText}, {"table", kText}}, "list of pairs of text", S),
      cmd("table_ddl", {{"sessionId", kText}, {"schema", kText}, {"table", kText}}, "text", S),
      cmd("item_overview", {{"sessionId", kText}, {"schema", kText}}, "QueryResult", S),
      cmd("search_database", {{"sessionId", kText}, {"schema", kText}, {"term", kText}}, "list of SearchHit", S),
      cmd("process_list_sql", {{"sessionId", kText}}, "text", S),
      cmd("kill_process", {{"sessionId", kText}, {"pid", kText}}, "null", S),
      // files and backups
      cmd("pick_path",
          {{"mode", kText}, {"defaultName", kOptText}, {"filterName", kOptText}, {"extensions", kTextList}},
          "text or null", S | A),
      cmd("read_text_file", {{"path", kText}}, "text", S),
      cmd("write_text_file", {{"path", kText}, {"contents", kText}}, "null", S),
      cmd("backup_database",
          {{"config", "ConnectionConfig"},
           {"password", kOptText},
           {"database", kText},
           {"path", kText},
           {"customFormat", kBool},
           {"toolsDir", kOptText}},
          "text", S),
      cmd("restore_database",
          {{"config", "ConnectionConfig"},
           {"password", kOptText},
           {"database", kText},
           {"path", kText},
           {"toolsDir", kOptText}},
          "text", S),
      // assistant
      cmd("ai_status", {}, "AiKeyStatus", None),
      cmd("ai_set_key", {{"provider", "provider"}, {"key", kText}}, "null", None),
      cmd("ai_clear_key", {{"provider", "provider"}}, "null", None),
      cmd("ai_ant_login", {}, "text", None),
      cmd("ai_ask", {{"sessionId", kText}, {"request", "AskRequest"}}, "AskAnswer", S),
      // ChatGPT account
      cmd("chatgpt_status", {}, "ChatGptStatus", S),
      cmd("chatgpt_sign_in", {}, "ChatGptStatus", S),
      cmd("chatgpt_sign_out", {}, "text", S),
      cmd("chatgpt_models", {}, "list of ChatGptModel", S),
      cmd("chatgpt_welcomed", {}, "null", S),
      cmd("open_help_url", {{"url", kText}}, "null", None),
  };
}

}  // namespace

std::span<const CommandSpec> command_table() {
  // Built on the first call; the language guarantees that concurrent first calls initialise it
  // only once. The vector is const and never grows, so returned spans and pointers to its rows
  // stay valid until static objects are destroyed at exit.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace tabulo
