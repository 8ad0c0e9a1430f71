#include "db/mysql/mysql_read_only.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "db/driver_ops.h"
#include "db/mysql/mysql_catalog.h"
#include "db/query/read_only_guard.h"
#include "db/read_only.h"
#include "db/sql_quote.h"
#include "util/unicode.h"

namespace tabulo {

// What the read-only check keeps for one connection.
struct MysqlReadOnlyFacts {
  // Whether this account may read mysql.func, the list of loadable functions (an account that cannot is not
  // checked for them): not known until the full check has tried; Hidden when the account cannot even see it,
  // Unreadable when it sees it but may not read it.
  enum class Loadable { Unknown, Readable, Hidden, Unreadable };
  Loadable loadable = Loadable::Unknown;
  // Names of the views the full check has met (lower-cased): a statement naming one goes to it at once.
  std::unordered_set<std::string> view_names;
  // Statements that passed, each with the sql_mode it passed under and the condition under which it reads
  // and calls what the check saw then (catalogue_sql()): checked again by the server in the round trip that
  // runs it.
  struct Passed {
    std::string sql_mode;
    std::string catalogue;
  };
  std::unordered_map<std::string, Passed> passed;
};

namespace {

constexpr std::size_t kPassedLimit = 64;
constexpr std::size_t kViewNamesLimit = 4096;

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

// A catalogue column compared with names as the check's lower-cased names are: without regard to case.
std::string folded(std::string_view column) {
  return "CONVERT(" + std::string(column) + " USING utf8mb4) COLLATE utf8mb4_general_ci";
}

// An object of another database than the current one is named with its database's name.
std::string in_scope(std::string_view column, const std::vector<std::string>& names) {
  return "(" + std::string(column) + " = DATABASE() OR " + folded(column) + " IN (" + name_list(names) + "))";
}

// Stored functions by the name called; packages (MariaDB's sql_mode=ORACLE) by any name of the text, since a
// package routine is called as package.routine() or database.package.routine(). `current_only`: of the
// current database only, which the server then finds by its name rather than among all routines.
std::string routines_where(const std::vector<std::string>& calls, const std::vector<std::string>& names,
                           bool current_only = false) {
  return "((ROUTINE_TYPE = 'FUNCTION' AND " + folded("ROUTINE_NAME") + " IN (" + name_list(calls) +
         ")) OR (ROUTINE_TYPE IN ('PACKAGE', 'PACKAGE BODY') AND " + folded("ROUTINE_NAME") + " IN (" +
         name_list(names) + "))) AND " +
         (current_only ? std::string("ROUTINE_SCHEMA = DATABASE()") : in_scope("ROUTINE_SCHEMA", names));
}

std::string loadable_where(const std::vector<std::string>& calls) {
  return folded("name") + " IN (" + name_list(calls) + ")";
}

// A view as the check read it: its database and name (their bytes), its definition's hash, and whether it
// is of the current database.
constexpr const char* kViewKey =
    "CONCAT_WS(',', HEX(TABLE_SCHEMA), HEX(TABLE_NAME), SHA2(VIEW_DEFINITION, 256), TABLE_SCHEMA = DATABASE())";

// What the check read of the catalogue for a statement it let through.
struct CheckedCatalogue {
  std::vector<std::string> calls;  // the names called, those of the views read included
  std::vector<std::string> names;  // every name, those of the views read included
  // When views were met: every view in reach (kViewKey), all read and followed.
  std::optional<std::vector<std::string>> views;
  // When the statement can name another database only as a qualifier (all but SHOW), the names it qualifies:
  // then only those databases are looked at besides the current one, each found by its name rather than
  // among all of them.
  std::optional<std::vector<std::string>> qualifiers;
};

// The condition under which the statement reads and calls what the check saw: no view is named (or the views
// in reach are the ones read), and no stored function, package or loadable function is called. The server
// evaluates it in the round trip that runs the statement, before anything else.
std::string catalogue_sql(const CheckedCatalogue& seen, MysqlReadOnlyFacts::Loadable loadable) {
  std::string sql = "TRUE";
  if (seen.views) {
    std::string keys;
    for (const auto& key : *seen.views) keys += (keys.empty() ? "" : ", ") + sql_literal(Driver::Mysql, key);
    const std::string count = std::to_string(seen.views->size());
    sql += " AND (SELECT COUNT(*) = " + count + " AND SUM(" + kViewKey + " IN (" + keys + ")) = " + count +
           " FROM information_schema.VIEWS WHERE " + in_scope("TABLE_SCHEMA", seen.names) + ")";
  } else if (seen.qualifiers) {
    // The list of tables tells a view from a table without reading its definition, which the list of views
    // does. A database is looked up as the statement writes it and in lower case (the server's own form for
    // it when names are not case-sensitive).
    auto no_view_in = [&](const std::string& database) {
      return " AND NOT EXISTS (SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + database +
             " AND TABLE_TYPE = 'VIEW' AND " + folded("TABLE_NAME") + " IN (" + name_list(seen.names) + "))";
    };
    sql += no_view_in("DATABASE()");
    std::vector<std::string> databases;
    for (const auto& name : *seen.qualifiers) {
      for (const std::string& form : {name, unicode_lower(name)}) {
        if (std::find(databases.begin(), databases.end(), form) == databases.end()) databases.push_back(form);
      }
    }
    for (const auto& database : databases) sql += no_view_in(sql_literal(Driver::Mysql, database));
  } else {
    sql += " AND NOT EXISTS (SELECT 1 FROM information_schema.TABLES WHERE TABLE_TYPE = 'VIEW' AND " +
           folded("TABLE_NAME") + " IN (" + name_list(seen.names) + ") AND " + in_scope("TABLE_SCHEMA", seen.names) +
           ")";
  }
  if (!seen.calls.empty()) {
    // A statement that qualifies no name can call a routine of the current database only.
    const bool current_only = seen.qualifiers && seen.qualifiers->empty();
    sql += " AND NOT EXISTS (SELECT 1 FROM information_schema.ROUTINES WHERE " +
           routines_where(seen.calls, seen.names, current_only) + ")";
    // An account that may not read mysql.func is not checked for loadable functions, as long as it still
    // cannot see it; whether it can is tried (and learnt) by the full check.
    if (loadable == MysqlReadOnlyFacts::Loadable::Hidden) {
      sql += " AND NOT EXISTS (SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'mysql' AND TABLE_NAME = "
             "'func')";
    } else if (loadable != MysqlReadOnlyFacts::Loadable::Unreadable) {
      sql += " AND NOT EXISTS (SELECT 1 FROM mysql.func WHERE " + loadable_where(seen.calls) + ")";
    }
  }
  return sql;
}

// What the statement itself names and calls, as the server reads it.
CheckedCatalogue named_in(std::string_view statement) {
  CheckedCatalogue seen{server_function_calls(Driver::Mysql, statement), server_names(Driver::Mysql, statement), {}, {}};
  if (server_first_word(Driver::Mysql, statement) != "show") seen.qualifiers = server_qualifiers(Driver::Mysql, statement);
  return seen;
}

// Calls of stored functions, of package routines and of loadable functions are refused.
Status check_routines(MysqlClient& client, MysqlReadOnlyFacts& facts, const CheckedCatalogue& seen) {
  if (seen.calls.empty()) return {};
  auto routines = mysql_query_rows(client, "SELECT CONCAT(ROUTINE_SCHEMA, '.', ROUTINE_NAME), ROUTINE_TYPE FROM "
                                           "information_schema.ROUTINES WHERE " +
                                               routines_where(seen.calls, seen.names) + " ORDER BY 1 LIMIT 1");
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
  auto loadable =
      mysql_query_rows(client, "SELECT name FROM mysql.func WHERE " + loadable_where(seen.calls) + " ORDER BY 1 LIMIT 1");
  if (loadable.ok()) {
    facts.loadable = MysqlReadOnlyFacts::Loadable::Readable;
  } else if (facts.loadable != MysqlReadOnlyFacts::Loadable::Unreadable) {
    auto visible = mysql_query_rows(
        client, "SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'mysql' AND TABLE_NAME = 'func'");
    facts.loadable = visible.ok() && visible->empty() ? MysqlReadOnlyFacts::Loadable::Hidden
                                                      : MysqlReadOnlyFacts::Loadable::Unreadable;
  }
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
// textual checks or calls one. The views named in the statement are read first, then (when there is one, or
// at once when `whole`) every view of the databases in reach, among which those the statement reads through
// others are found, however deep the chain. Names learnt from definitions may name further databases; the
// condition of the run (catalogue_sql()) holds only while the views in reach of every name now known are the
// ones read, so that a view not read yet fails it, and the check is then made again from the names learnt
// (`known_names`). Without such a condition (`settle`), every view is read again until a read learns no name.
Result<CheckedCatalogue> check_catalogue(MysqlClient& client, MysqlReadOnlyFacts& facts, std::string_view statement,
                                         bool whole, const std::vector<std::string>& known_names, bool settle) {
  CheckedCatalogue seen = named_in(statement);
  const std::vector<std::string> names = seen.names;
  auto known = [&](const std::string& name) {
    return std::find(seen.names.begin(), seen.names.end(), unicode_lower(name)) != seen.names.end();
  };
  for (const auto& name : known_names) {
    if (!known(name)) seen.names.push_back(name);
  }
  std::vector<std::string> seen_views;
  for (int round = 0;; ++round) {
    if (round == 64) return fail(std::string("The read-only check could not follow the views this query reads to their end"));
    auto views = mysql_query_rows(
        client, std::string("SELECT TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION, TABLE_SCHEMA = DATABASE(), ") +
                    kViewKey + " FROM information_schema.VIEWS WHERE " +
                    (whole ? std::string() : folded("TABLE_NAME") + " IN (" + name_list(names) + ") AND ") +
                    in_scope("TABLE_SCHEMA", seen.names));
    if (!views.ok()) return fail("The read-only check could not read the views this query may read: " + views.error());
    if (views->empty()) break;
    const std::size_t names_before = seen.names.size();
    if (facts.view_names.size() > kViewNamesLimit) facts.view_names.clear();
    for (const auto& row : views.value()) {
      if (row[1]) facts.view_names.insert(unicode_lower(*row[1]));
    }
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
        for (auto& call : server_function_calls(Driver::Mysql, *row[2])) {
          if (std::find(seen.calls.begin(), seen.calls.end(), call) == seen.calls.end()) seen.calls.push_back(std::move(call));
        }
        for (auto& word : server_names(Driver::Mysql, *row[2])) {
          if (!known(word)) seen.names.push_back(std::move(word));
        }
      }
    }
    if (whole && settle && seen.names.size() != names_before) continue;
    if (whole) {
      std::vector<std::string> keys;
      for (const auto& row : views.value()) keys.push_back(row[4] ? *row[4] : std::string());
      seen.views = std::move(keys);
      seen.qualifiers.reset();
      break;
    }
    whole = true;
  }
  if (auto st = check_routines(client, facts, seen); !st.ok()) return std::move(st).take_error();
  return seen;
}

// The statements of a run, in the order in which the server runs them, in one round trip. Two conditions
// come first, each failing the round trip (a subquery that returns two rows) when it does not hold, so that
// the server reads and runs nothing after it: the session's (the client character set is UTF-8, as the
// statement was read; for a statement that passed before, the sql_mode is the one the server prepared it
// under), then the catalogue's. The statement runs read-only under per-statement limits (the session's own
// stay as they are), the server stopping a SELECT one row past the result limit so that a larger result is
// neither sent whole nor read.
//
// The server has prepared the statement as one whole statement under this sql_mode and character set, so
// its text ends outside any quote or comment. Without a semicolon (or NUL) of its own it can then end only
// at the line break and semicolon put after it, which also end a comment that runs to its end: it is joined
// to the others as it stands. Otherwise it is prepared again from a string (PREPARE … FROM) and executed,
// nothing of its text reaching the others; a statement that reads views then has them opened once more.
struct RunSteps {
  bool prepared;
  std::size_t session = 0, catalogue = 1, prepare = 2, begin, run, rollback, release;
  explicit RunSteps(bool from_string)
      : prepared(from_string), begin(from_string ? 3 : 2), run(begin + 1), rollback(run + 1), release(rollback + 1) {}
};

std::string holds(const std::string& condition) {
  return "SELECT (SELECT 1 UNION ALL SELECT 1 FROM DUAL WHERE (" + condition + ") IS NOT TRUE)";
}

std::string run_sql(const RunSteps& steps, const std::string& sql_mode, const std::string& catalogue,
                    std::string_view statement, const ResultLimit& limit) {
  std::string session =
      "@@character_set_client = 'utf8mb4' AND @@character_set_connection = 'utf8mb4' AND @@character_set_results = "
      "'utf8mb4'";
  if (!sql_mode.empty()) {
    session +=
        " AND CONVERT(@@session.sql_mode USING utf8mb4) COLLATE utf8mb4_bin = " + sql_literal(Driver::Mysql, sql_mode);
  }
  const std::string limits =
      "SET STATEMENT max_statement_time = 30, sql_select_limit = " + std::to_string(limit.max_rows + 1) + " FOR ";
  std::string sql = holds(session) + ", @@session.sql_mode; " + holds(catalogue) + "; ";
  if (steps.prepared) {
    sql += "PREPARE tabulo_read_only FROM " + sql_literal(Driver::Mysql, statement) +
           "; START TRANSACTION READ ONLY; " + limits + "EXECUTE tabulo_read_only; ROLLBACK; DEALLOCATE PREPARE "
           "tabulo_read_only";
  } else {
    sql += "START TRANSACTION READ ONLY; " + limits;
    sql.append(statement);
    sql += "\n; ROLLBACK";
  }
  return sql;
}

// How a condition that does not hold fails its statement.
constexpr std::string_view kUnmet = "ERROR 1242 ";

// Neither an outcome nor catalogue_unmet: the session's condition did not hold, and nothing ran.
struct CheckedRun {
  bool catalogue_unmet = false;  // the catalogue's condition did not hold or could not be evaluated (then
  std::string catalogue_error;   // nothing ran): the server's error when it could not
  std::string sql_mode;          // the session's, once its condition held
  std::optional<Result<std::vector<QueryResult>>> outcome;  // the run's, when the conditions held
};

// `sql_mode`: the one the statement must run under, or empty for any.
CheckedRun run_checked(DbClient& db, std::string_view statement, const std::string& sql_mode,
                       const std::string& catalogue, const ResultLimit& limit) {
  MysqlClient& client = std::get<MysqlClient>(db);
  const RunSteps steps(statement.find_first_of(std::string_view(";\0", 2)) != std::string_view::npos);
  MysqlBatchOutcome out =
      mysql_execute_batch(client, run_sql(steps, sql_mode, catalogue, statement, limit), steps.run, limit);
  const std::size_t done = out.results.size();
  CheckedRun run;
  if (done == steps.session) {
    if (!out.error->starts_with(kUnmet)) run.outcome = Error{*out.error};
    return run;
  }
  const ResultRows& session = out.results[steps.session].rows;
  run.sql_mode = !session.empty() && session[0].size() > 1 && session[0][1] ? std::string(*session[0][1]) : std::string();
  if (done == steps.catalogue) {
    // A catalogue this account may not read (mysql.func) is found out by the full check.
    run.catalogue_unmet = true;
    if (!out.error->starts_with(kUnmet)) run.catalogue_error = *out.error;
    return run;
  }

  if (steps.prepared && done == steps.prepare) {
    run.outcome = Error{"Not a single valid statement: " + *out.error};
  } else if (done == steps.begin || done == steps.run) {
    run.outcome = Error{*out.error};
  } else if (out.over_limit) {
    run.outcome = Error{result_limit_error(limit)};
  } else {
    std::vector<QueryResult> results;
    results.push_back(std::move(out.results[steps.run]));
    run.outcome = std::move(results);
  }
  // What a failure left behind is ended; failures of these are not reported. Whatever happened, no
  // transaction stays open.
  if (done >= steps.begin && done <= steps.rollback) {
    (void)mysql_execute_discard(client,
                                steps.prepared ? "ROLLBACK; DEALLOCATE PREPARE tabulo_read_only" : "ROLLBACK");
  } else if (steps.prepared && done == steps.release) {
    (void)mysql_execute_discard(client, "DEALLOCATE PREPARE tabulo_read_only");
  }
  if (mysql_ops().in_transaction(db)) (void)mysql_execute_discard(client, "ROLLBACK");
  return run;
}

void remember(MysqlReadOnlyFacts& facts, std::string_view statement, const CheckedRun& run,
              const std::string& catalogue) {
  if (!run.outcome || !run.outcome->ok() || run.sql_mode.empty()) return;
  if (facts.passed.size() >= kPassedLimit) facts.passed.erase(facts.passed.begin());
  facts.passed[std::string(statement)] = MysqlReadOnlyFacts::Passed{run.sql_mode, catalogue};
}

// Statements that return no rows are the ones that act: INTO OUTFILE, DDL, SET, FLUSH and the like.
Status refuse_without_rows(DbClient& db, std::string_view statement) {
  auto returns = mysql_ops().prepare_and_describe(db, statement);
  if (!returns.ok()) return std::move(returns).take_error();
  if (!returns.value()) return fail(kNoResultSetRefusal);
  return {};
}

// MySQL, which has no per-statement settings: the session's own time and row limits are read, set for the
// run and put back afterwards, each step a round trip of its own.
Result<std::vector<QueryResult>> run_with_session_limits(DbClient& db, MysqlReadOnlyFacts& facts,
                                                         std::string_view statement, const ResultLimit& limit) {
  MysqlClient& client = std::get<MysqlClient>(db);
  if (auto st = mysql_ops().ensure_client_utf8(db); !st.ok()) return std::move(st).take_error();
  if (auto seen = check_catalogue(client, facts, statement, false, {}, true); !seen.ok()) {
    return std::move(seen).take_error();
  }

  auto previous = mysql_query_rows(client, "SELECT @@session.max_execution_time, @@session.sql_select_limit");
  if (!previous.ok()) return std::move(previous).take_error();
  const std::string time = !previous->empty() && previous->front()[0] ? *previous->front()[0] : "";
  const std::string rows = !previous->empty() && previous->front()[1] ? *previous->front()[1] : "";
  if (!is_number(time) || !is_number(rows)) return fail("unexpected session limits: " + time + ", " + rows);
  const std::string restore = "SET SESSION MAX_EXECUTION_TIME = " + time + ", sql_select_limit = " + rows;

  if (auto st = refuse_without_rows(db, statement); !st.ok()) return std::move(st).take_error();

  Status begun = mysql_execute_discard(client, mysql::statement_time_limit_sql(Dialect::Mysql) +
                                                   ", sql_select_limit = " + std::to_string(limit.max_rows + 1) +
                                                   "; START TRANSACTION READ ONLY");
  if (!begun.ok()) {
    (void)mysql_execute_discard(client, restore);
    return std::move(begun).take_error();
  }
  auto outcome = mysql_execute(client, statement, &limit);
  (void)mysql_execute_discard(client, "ROLLBACK; " + restore);
  return outcome;
}

}  // namespace

Result<std::vector<QueryResult>> mysql_run_read_only(DbClient& db, Dialect dialect, std::string_view statement,
                                                     const ResultLimit& limit) {
  const DriverOps& ops = mysql_ops();
  MysqlClient& client = std::get<MysqlClient>(db);
  if (ops.in_transaction(db)) return fail(kOpenTransactionRefusal);
  auto& facts_holder = client.read_only_facts();
  if (!facts_holder) facts_holder = std::make_shared<MysqlReadOnlyFacts>();
  MysqlReadOnlyFacts& facts = *facts_holder;
  if (dialect != Dialect::Mariadb) return run_with_session_limits(db, facts, statement, limit);
  bool session_checked = false;  // the client character set was found to be UTF-8 during this run
  bool described = false;        // the statement was prepared and returns rows, read as UTF-8

  // A statement that passed before runs in one round trip while the server finds its conditions still hold.
  if (auto it = facts.passed.find(std::string(statement)); it != facts.passed.end()) {
    CheckedRun run = run_checked(db, statement, it->second.sql_mode, it->second.catalogue, limit);
    if (run.outcome) return std::move(*run.outcome);
    facts.passed.erase(std::string(statement));
    session_checked = run.catalogue_unmet;
  }

  auto describe = [&]() -> Status {
    if (auto st = refuse_without_rows(db, statement); !st.ok()) return st;
    described = true;
    return {};
  };

  // A statement naming no view met before: prepared, then run in a second round trip on the condition that it
  // names no view and calls no routine (what the full check would find at once).
  const CheckedCatalogue plain = named_in(statement);
  const bool names_a_view = std::any_of(plain.names.begin(), plain.names.end(),
                                        [&](const std::string& name) { return facts.view_names.contains(name); });
  if (!names_a_view) {
    if (auto st = describe(); !st.ok()) return std::move(st).take_error();
    const std::string catalogue = catalogue_sql(plain, facts.loadable);
    CheckedRun run = run_checked(db, statement, {}, catalogue, limit);
    if (run.outcome) {
      remember(facts, statement, run, catalogue);
      return std::move(*run.outcome);
    }
    session_checked = run.catalogue_unmet;
    described = session_checked;
  }

  // The full check: the character set put back, the statement prepared, the views followed and the routines
  // looked up, then the run, on the condition that the views in reach are still the ones read (another
  // session may change them in between, or a definition may name a database not read yet; then the check
  // is made again, from every name learnt).
  std::vector<std::string> known_names;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (!session_checked) {
      if (auto st = ops.ensure_client_utf8(db); !st.ok()) return std::move(st).take_error();
      described = false;
    }
    if (!described) {
      if (auto st = describe(); !st.ok()) return std::move(st).take_error();
    }
    auto seen = check_catalogue(client, facts, statement, names_a_view || attempt > 0, known_names, false);
    if (!seen.ok()) return std::move(seen).take_error();
    const std::string catalogue = catalogue_sql(seen.value(), facts.loadable);
    CheckedRun run = run_checked(db, statement, {}, catalogue, limit);
    if (run.outcome) {
      remember(facts, statement, run, catalogue);
      return std::move(*run.outcome);
    }
    if (!run.catalogue_error.empty()) return fail(run.catalogue_error);
    session_checked = run.catalogue_unmet;
    known_names = std::move(seen->names);
  }
  return fail(std::string("The read-only check could not follow the views this query reads to their end"));
}

}  // namespace tabulo
