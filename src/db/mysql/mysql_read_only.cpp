#include "db/mysql/mysql_read_only.h"

#include <algorithm>
#include <string>
#include <variant>

#include "db/driver_ops.h"
#include "db/mysql/mysql_catalog.h"
#include "db/query/read_only_guard.h"
#include "db/read_only.h"
#include "db/sql_quote.h"
#include "util/unicode.h"

namespace tabulo {
namespace {

std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += sql_literal(Driver::Mysql, name);
  }
  return out;
}

bool is_number(const std::string& value) {
  return !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos;
}

// Stored functions by the name called; packages (MariaDB's sql_mode=ORACLE) by any name of the text, since a
// package routine is called as package.routine() or database.package.routine(); loadable functions.
template <class InScope>
Status check_routines(MysqlClient& client, const std::vector<std::string>& calls,
                      const std::vector<std::string>& all_names, const InScope& in_scope) {
  if (calls.empty()) return {};
  auto routines = mysql_query_rows(
      client,
      "SELECT CONCAT(ROUTINE_SCHEMA, '.', ROUTINE_NAME), ROUTINE_TYPE FROM information_schema.ROUTINES WHERE "
      "((ROUTINE_TYPE = 'FUNCTION' AND CONVERT(ROUTINE_NAME USING utf8mb4) COLLATE utf8mb4_general_ci IN (" +
          name_list(calls) +
          ")) OR (ROUTINE_TYPE IN ('PACKAGE', 'PACKAGE BODY') AND CONVERT(ROUTINE_NAME USING utf8mb4) COLLATE "
          "utf8mb4_general_ci IN (" +
          name_list(all_names) + "))) AND " + in_scope("ROUTINE_SCHEMA") + " ORDER BY 1 LIMIT 1");
  if (!routines.ok()) {
    return fail("The read-only check could not read the functions this query calls: " + routines.error());
  }
  if (!routines->empty() && routines->front()[0]) {
    const std::string routine = *routines->front()[0];
    if (routines->front()[1] && *routines->front()[1] != "FUNCTION") {
      return fail("Calls a routine of the package " + routine +
                  ", whose statements the read-only check cannot see (it may change something outside the read-only "
                  "transaction)");
    }
    return fail("Calls " + routine +
                "(), a stored function, whose statements the read-only check cannot see (it may change something "
                "outside the read-only transaction)");
  }
  // Loadable functions (CREATE FUNCTION … SONAME) are listed only to accounts that may read mysql.func; an
  // account that cannot read it could not have installed one either.
  auto loadable = mysql_query_rows(client,
                                   "SELECT name FROM mysql.func WHERE CONVERT(name USING utf8mb4) COLLATE "
                                   "utf8mb4_general_ci IN (" +
                                       name_list(calls) + ") ORDER BY 1 LIMIT 1");
  if (loadable.ok() && !loadable->empty() && loadable->front()[0]) {
    return fail("Calls " + *loadable->front()[0] +
                "(), a loadable function, which the read-only check cannot see into (it may change something "
                "outside the read-only transaction)");
  }
  return {};
}


// MySQL keeps no record of what a statement calls, so the names it calls and the views it may read are taken
// from the text as the server reads it: a call of a stored function or of a package's routine (whose bodies
// may do anything, outside the transaction too) is refused, and so is a view whose definition fails the
// textual checks or calls one.
Status check_called_routines(MysqlClient& client, std::string_view statement) {
  std::vector<std::string> calls = server_function_calls(Driver::Mysql, statement);
  std::vector<std::string> names = server_names(Driver::Mysql, statement);
  // An object of another database than the current one is named with its database's name.
  std::vector<std::string> all_names = names;
  auto in_scope = [&](std::string_view column) {
    return "(" + std::string(column) + " = DATABASE() OR CONVERT(" + std::string(column) +
           " USING utf8mb4) COLLATE utf8mb4_general_ci IN (" + name_list(all_names) + "))";
  };
  auto known = [&](const std::string& name) {
    return std::find(all_names.begin(), all_names.end(), unicode_lower(name)) != all_names.end();
  };
  // The views named in the statement; once there is one, every view of the databases in reach is read at once
  // (read again when a definition names another database), and those the statement reads through others are
  // found among them, however deep the chain.
  bool whole = false;
  std::vector<std::string> seen_views;
  for (int round = 0; round < 64; ++round) {
    auto views = mysql_query_rows(
        client, "SELECT TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION, TABLE_SCHEMA = DATABASE() FROM "
                "information_schema.VIEWS WHERE " +
                    (whole ? std::string() : "CONVERT(TABLE_NAME USING utf8mb4) COLLATE utf8mb4_general_ci IN (" +
                                                 name_list(names) + ") AND ") +
                    in_scope("TABLE_SCHEMA"));
    if (!views.ok()) return fail("The read-only check could not read the views this query may read: " + views.error());
    if (views->empty()) return check_routines(client, calls, all_names, in_scope);
    const std::size_t names_before = all_names.size();
    for (bool found = true; found;) {
      found = false;
      for (const auto& row : views.value()) {
        const std::string schema = row[0] ? *row[0] : "";
        const std::string name = row[1] ? *row[1] : "";
        const std::string view = schema + "." + name;
        const bool current = row[3] && *row[3] == "1";
        if (!known(name) || !(current || known(schema))) continue;
        if (std::find(seen_views.begin(), seen_views.end(), view) != seen_views.end()) continue;
        seen_views.push_back(view);
        found = true;
        if (!row[2] || row[2]->empty()) {
          return fail("Reads the view " + view + ", whose definition this account cannot read, so it cannot be checked");
        }
        if (auto refusal = check_read_only_as_server(Driver::Mysql, *row[2])) {
          return fail("Reads the view " + view + ": " + *refusal);
        }
        for (auto& call : server_function_calls(Driver::Mysql, *row[2])) calls.push_back(std::move(call));
        for (auto& word : server_names(Driver::Mysql, *row[2])) {
          if (!known(word)) all_names.push_back(std::move(word));
        }
      }
    }
    // Done when a whole read found no view naming what was not known before.
    if (whole && all_names.size() == names_before) return check_routines(client, calls, all_names, in_scope);
    whole = true;
  }
  return fail(std::string("The read-only check could not follow the views this query reads to their end"));
}

}  // namespace

Result<std::vector<QueryResult>> mysql_run_read_only(DbClient& db, Dialect dialect, std::string_view statement,
                                                     const ResultLimit& limit) {
  const DriverOps& ops = mysql_ops();
  MysqlClient& client = std::get<MysqlClient>(db);
  if (ops.in_transaction(db)) return fail(kOpenTransactionRefusal);
  if (auto st = check_called_routines(client, statement); !st.ok()) return std::move(st).take_error();

  // The session's own time and row limits, put back afterwards: they would otherwise change every later
  // statement of the session.
  const bool mariadb = dialect == Dialect::Mariadb;
  auto previous = mysql_query_rows(client, mariadb ? "SELECT @@session.max_statement_time, @@session.sql_select_limit"
                                                   : "SELECT @@session.max_execution_time, @@session.sql_select_limit");
  if (!previous.ok()) return std::move(previous).take_error();
  const std::string time = !previous->empty() && previous->front()[0] ? *previous->front()[0] : "";
  const std::string rows = !previous->empty() && previous->front()[1] ? *previous->front()[1] : "";
  if (!is_number(time) || !is_number(rows)) return fail("unexpected session limits: " + time + ", " + rows);
  const std::string restore =
      std::string(mariadb ? "SET SESSION max_statement_time = " : "SET SESSION MAX_EXECUTION_TIME = ") + time +
      ", sql_select_limit = " + rows;

  // Statements that return no rows are the ones that act: INTO OUTFILE, DDL, SET, FLUSH and the like.
  auto returns = ops.prepare_and_describe(db, statement);
  if (!returns.ok()) return std::move(returns).take_error();
  if (!returns.value()) return fail(kNoResultSetRefusal);

  // The server stops a SELECT one row past the limit, so that a larger result is neither sent whole nor read.
  Status begun = mysql_execute_discard(client, mysql::statement_time_limit_sql(dialect) + ", sql_select_limit = " +
                                                   std::to_string(limit.max_rows + 1) + "; START TRANSACTION READ ONLY");
  if (!begun.ok()) {
    (void)mysql_execute_discard(client, restore);
    return std::move(begun).take_error();
  }
  auto outcome = mysql_execute(client, statement, &limit);
  (void)mysql_execute_discard(client, "ROLLBACK; " + restore);
  return outcome;
}

}  // namespace tabulo
