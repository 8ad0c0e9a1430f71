// Statement execution, batches, the process list and kill, read-only execution and row changes on both
// servers.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "query_fixture.h"
#include "support/db_env.h"
#include "support/temp_dir.h"

namespace tabulo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Execute : public QueryTest {
 protected:
  Json run_statements(const std::vector<std::string>& statements, bool transaction, bool expect_ok = true,
                      const std::string& session = "") {
    Json a = args(session.empty() ? sid : session);
    a["statements"] = statements;
    a["transaction"] = transaction;
    if (expect_ok) return ok("run_statements", a);
    return Json(err("run_statements", a));
  }
  Json changes_args(const Json& changes, const std::string& session = "") {
    Json a = args(session.empty() ? sid : session);
    a["changes"] = changes;
    return a;
  }
  static Json change(const std::string& kind, const std::string& schema, const std::string& table, Json key,
                     Json values) {
    Json c = Json::object();
    c["kind"] = kind;
    c["schema"] = schema;
    c["table"] = table;
    c["key"] = std::move(key);
    c["values"] = std::move(values);
    return c;
  }
  static Json cell(const std::string& column, const Json& value) {
    Json c = Json::object();
    c["column"] = column;
    c["value"] = value;
    return c;
  }
  std::string ids(const std::string& table) {
    return scalar(sid, pg() ? "SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM " + qn(table)
                            : "SELECT coalesce(group_concat(id ORDER BY id), '') FROM " + qn(table));
  }
};

TEST_P(Execute, ResultSetsAndAffectedCounts) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("t") + " (id int PRIMARY KEY, v varchar(10))");
  exec(sid, "INSERT INTO " + qn("t") + " VALUES (1, 'a'), (2, 'b'), (3, NULL)");

  Json two = exec(sid, " SELECT 1 AS a; SELECT 'x' AS b, NULL AS c;");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["columns"][0]["name"], "a");
  EXPECT_EQ(two[1]["rows"], Json::parse(R"([["x",null]])"));
  EXPECT_EQ(two[0]["elapsedMs"], two[1]["elapsedMs"]);

  Json none = exec(sid, "SELECT * FROM " + qn("t") + " WHERE id > 10");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["columns"].size(), 2u);
  EXPECT_EQ(none[0]["rows"], Json::array());
  EXPECT_TRUE(none[0]["affected"].is_null());

  Json upd = exec(sid, "UPDATE " + qn("t") + " SET v = 'z'");
  EXPECT_EQ(upd[0]["columns"], Json::array());
  EXPECT_EQ(upd[0]["affected"], 3);

  EXPECT_EQ(err("execute", args("no-such-session", "SELECT 1")), "connection is closed");
  const std::string e = err("execute", args(sid, "SELECT * FROM " + qn("missing")));
  EXPECT_TRUE(e.starts_with(pg() ? "ERROR: " : "ERROR 1146 (42S02): ")) << e;
}

TEST_P(Execute, StatementBatches) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("b") + " (id int PRIMARY KEY)");
  const std::string a = "INSERT INTO " + qn("b") + " VALUES (1)";
  const std::string bad = "INSERT INTO " + qn("missing") + " VALUES (2)";
  const std::string c = "INSERT INTO " + qn("b") + " VALUES (3)";

  std::string e = run_statements({a, bad, c}, false, false).get<std::string>();
  EXPECT_TRUE(e.ends_with("\n\n" + bad)) << e;
  EXPECT_TRUE(e.starts_with(pg() ? "ERROR: " : "ERROR 1146 ")) << e;
  EXPECT_EQ(ids("b"), "1");

  exec(sid, "DELETE FROM " + qn("b"));
  e = run_statements({a, bad, c}, true, false).get<std::string>();
  EXPECT_TRUE(e.ends_with("\n\n" + bad)) << e;
  EXPECT_EQ(ids("b"), "");

  EXPECT_EQ(run_statements({a, c}, true), Json::array({a, c}));
  EXPECT_EQ(ids("b"), "1,3");
  EXPECT_EQ(run_statements({}, true), Json::array());
  EXPECT_EQ(run_statements({}, false), Json::array());
}

// The session settings a SQL file sets (a dump's header) last only as long as its run: whether it stops halfway
// or runs through, in a transaction or not, the session is left as it was, so a later grid commit that breaks a
// foreign key is refused and unqualified names find the schema's tables again.
TEST_P(Execute, ABatchLeavesTheSessionsSettingsAsItFoundThem) {
  if (!ready) return;
  // On PostgreSQL only a superuser can turn foreign keys off for the session (session_replication_role).
  const std::string session = pg() ? connect(true) : sid;
  ASSERT_FALSE(session.empty());
  // The tables belong to the test user.
  exec(sid, "CREATE TABLE " + qn("parent") + " (id int PRIMARY KEY)");
  exec(sid, "CREATE TABLE " + qn("child") + " (id int PRIMARY KEY, parent int NOT NULL, FOREIGN KEY (parent) " +
                "REFERENCES " + qn("parent") + " (id))");
  exec(sid, "INSERT INTO " + qn("parent") + " VALUES (1)");
  std::string settings;
  std::vector<std::string> header;
  if (pg()) {
    exec(session, "SET search_path TO " + qi(schema) + ", public");
    exec(session, "SET statement_timeout = '30s'");
    settings = "SELECT concat_ws('|', current_user, current_setting('search_path'), "
               "current_setting('session_replication_role'), current_setting('statement_timeout'), "
               "current_setting('client_min_messages'))";
    // As pg_dump writes them, with the triggers of foreign keys switched off as a data-only restore does, and
    // the rest run as the tables' owner (pg_dump --role), who could not turn them back on.
    header = {"SET statement_timeout = 0",
              "SET client_min_messages = warning",
              "SELECT pg_catalog.set_config('search_path', '', false)",
              "SET session_replication_role = replica",
              "SET ROLE " + qi(env("TABULO_TEST_PG_USER").value_or(""))};
  } else {
    exec(session, "USE " + qi(schema));
    settings = "SELECT CONCAT_WS('|', @@foreign_key_checks, @@unique_checks, @@sql_mode, @@time_zone, @@sql_notes, "
               "@@autocommit)";
    // As mysqldump writes them (and this application's SQL export the first), plus --no-autocommit's line.
    header = {"SET FOREIGN_KEY_CHECKS = 0",
              "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */",
              "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */",
              "/*!40103 SET TIME_ZONE='+00:00' */",
              "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */",
              "set autocommit=0"};
  }
  const std::string before = scalar(session, settings);
  ASSERT_NE(before, "<none>");
  int id = 10;
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "statement by statement");
    std::vector<std::string> stops = header;
    stops.push_back("INSERT INTO " + qn("child") + " VALUES (" + std::to_string(id++) + ", 99)");
    stops.push_back("INSERT INTO " + qn("missing") + " VALUES (1)");
    run_statements(stops, transaction, false, session);
    EXPECT_EQ(scalar(session, settings), before);

    std::vector<std::string> runs = header;
    runs.push_back("INSERT INTO " + qn("parent") + " VALUES (" + std::to_string(id++) + ")");
    run_statements(runs, transaction, true, session);
    EXPECT_EQ(scalar(session, settings), before);
  }
  EXPECT_EQ(scalar(session, "SELECT count(*) FROM parent"), "3");

  const Json orphan = Json::array({change("insert", schema, "child", Json::array(),
                                          Json::array({cell("id", "2"), cell("parent", "99")}))});
  const std::string refused = err("apply_changes", changes_args(orphan, session));
  EXPECT_NE(refused.find("foreign key"), std::string::npos) << refused;
  EXPECT_EQ(scalar(session, "SELECT count(*) FROM " + qn("child") + " WHERE id = 2"), "0");
}

TEST_P(Execute, ProcessListAndKill) {
  if (!ready) return;
  EXPECT_EQ(ok("process_list_sql", args(sid)), pg() ? Json("SELECT pid, usename, datname, client_addr, state, now() - "
                                                           "query_start AS duration, query FROM pg_stat_activity "
                                                           "ORDER BY query_start DESC NULLS LAST")
                                                    : Json("SHOW FULL PROCESSLIST"));
  EXPECT_EQ(err("process_list_sql", args("gone")), "connection is closed");
  Json bad = args(sid);
  bad["pid"] = " 4x2 ";
  EXPECT_EQ(err("kill_process", bad), "invalid process id:  4x2 ");
  bad["pid"] = "";
  EXPECT_EQ(err("kill_process", bad), "invalid process id: ");
  Json gone = args("gone");
  gone["pid"] = "abc";
  EXPECT_EQ(err("kill_process", gone), "connection is closed");

  // A sleeping statement of another session ends when its process is killed.
  const std::string victim = connect();
  const std::string marker = "q6sleep_" + schema;
  const std::string sleep_sql = pg() ? "SELECT pg_sleep(30) AS " + marker : "SELECT SLEEP(30) AS " + marker;
  auto running = invoke(app, "execute", args(victim, sleep_sql));
  std::string pid = "<none>";
  for (int i = 0; i < 100 && pid == "<none>"; ++i) {
    std::this_thread::sleep_for(100ms);
    pid = scalar(sid, pg() ? "SELECT pid::text FROM pg_stat_activity WHERE query LIKE '%AS " + marker +
                                 "' AND pid <> pg_backend_pid()"
                           : "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%AS " + marker + "'");
  }
  ASSERT_NE(pid, "<none>");
  const auto start = Clock::now();
  Json kill = args(sid);
  kill["pid"] = " " + pid + " ";
  // The reply is the statement that ran, the number as read from the trimmed text.
  EXPECT_EQ(ok("kill_process", kill), Json(pg() ? "SELECT pg_terminate_backend(" + pid + ")" : "KILL " + pid));
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, 15s);
  if (pg()) {
    EXPECT_FALSE(running.get().ok);
  }

  // A process id that does not exist: MariaDB reports it, PostgreSQL answers false and the statement is the reply.
  kill["pid"] = "+999999";
  if (pg()) {
    EXPECT_EQ(ok("kill_process", kill), Json("SELECT pg_terminate_backend(999999)"));
  } else {
    EXPECT_TRUE(err("kill_process", kill).starts_with("ERROR 1094 (HY000): ")) << kill.dump();
  }
}

TEST_P(Execute, ReadOnlyRunsRollBackAndRefuse) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("r") + " (id int PRIMARY KEY)");
  exec(sid, "INSERT INTO " + qn("r") + " VALUES (1), (2)");

  Json res = ok("execute_readonly", args(sid, "  SELECT count(*) AS n FROM " + qn("r") + " ;; "));
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0]["rows"], Json::parse(R"([["2"]])"));

  EXPECT_EQ(err("execute_readonly", args(sid, "DELETE FROM " + qn("r"))), "Not a read-only query (starts with DELETE)");
  EXPECT_TRUE(err("execute_readonly", args(sid, "SELECT 1; SELECT 2")).starts_with("Not a single valid statement: "));
  EXPECT_EQ(err("execute_readonly", args("gone", "SELECT 1")), "connection is closed");
  // Refused by the server inside the read-only transaction.
  const std::string nextval = pg() ? "SELECT nextval('" + schema + ".s')" : "SELECT nextval(" + qn("s") + ")";
  exec(sid, "CREATE SEQUENCE " + qn("s"));
  EXPECT_FALSE(err("execute_readonly", args(sid, nextval)).empty());
  if (!pg()) {
    EXPECT_EQ(ok("execute_readonly", args(sid, "DESC " + qn("r"))).size(), 1u);
    EXPECT_EQ(err("execute_readonly", args(sid, "SELECT 1 /*!99999 , 2 */")),
              "Executable comments are not allowed in a read-only query");
    EXPECT_EQ(scalar(sid, "SELECT @@session.max_statement_time"), "0.000000");
  }
  EXPECT_EQ(ids("r"), "1,2");
}

// The user's own open transaction is neither committed nor rolled back by a read-only run.
TEST_P(Execute, ReadOnlyRunLeavesTheUsersTransactionAlone) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("u") + " (id int PRIMARY KEY)");
  exec(sid, pg() ? "BEGIN" : "START TRANSACTION");
  exec(sid, "INSERT INTO " + qn("u") + " VALUES (7)");
  EXPECT_EQ(err("execute_readonly", args(sid, "SELECT 1")),
            "A transaction is open in this session; commit or roll it back before running a read-only query");
  EXPECT_EQ(ids("u"), "7");
  const std::string other = connect();
  EXPECT_EQ(scalar(other, "SELECT count(*) FROM " + qn("u")), "0");  // still uncommitted
  exec(sid, "ROLLBACK");
  EXPECT_EQ(ids("u"), "");
  EXPECT_EQ(ok("execute_readonly", args(sid, "SELECT 1")).size(), 1u);
}

// A grid commit or a structure change while the user's own transaction is open works inside it, and the
// user's ROLLBACK still takes everything back.
TEST_P(Execute, WritesKeepTheUsersTransactionOpen) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("w") + " (id int PRIMARY KEY, name varchar(20))");
  exec(sid, "INSERT INTO " + qn("w") + " VALUES (1, 'one'), (2, 'two')");
  const std::string other = connect();
  exec(sid, pg() ? "BEGIN" : "START TRANSACTION");
  exec(sid, "INSERT INTO " + qn("w") + " VALUES (3, 'three')");

  const Json edit = Json::array(
      {change("update", schema, "w", Json::array({cell("id", "1")}), Json::array({cell("name", "uno")}))});
  EXPECT_EQ(ok("apply_changes", changes_args(edit)).size(), 1u);
  // Seen in the session, not committed: the user's transaction is still open.
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("w") + " WHERE id = 1"), "uno");
  EXPECT_EQ(scalar(other, "SELECT name FROM " + qn("w") + " WHERE id = 1"), "one");

  // A refused change rolls back to its savepoint only: the user's work so far stays.
  const Json missing = Json::array(
      {change("update", schema, "w", Json::array({cell("id", "1")}), Json::array({cell("name", "ein")})),
       change("delete", schema, "w", Json::array({cell("id", "99")}), Json::array())});
  EXPECT_TRUE(err("apply_changes", changes_args(missing)).starts_with("No row matched change 2"));
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("w") + " WHERE id = 1"), "uno");
  EXPECT_EQ(ids("w"), "1,2,3");

  const std::string add = "ALTER TABLE " + qn("w") + " ADD COLUMN extra int";
  if (pg()) {
    // PostgreSQL changes structure inside the transaction; a failing batch goes back to its savepoint.
    EXPECT_EQ(run_statements({add}, true), Json::array({add}));
    std::string e = run_statements({"DROP TABLE " + qn("missing")}, false, false).get<std::string>();
    EXPECT_TRUE(e.starts_with("ERROR: ")) << e;
    EXPECT_EQ(ids("w"), "1,2,3");
  } else {
    // MySQL would commit the user's transaction first: refused, nothing changed.
    const std::string e = run_statements({add}, true, false).get<std::string>();
    EXPECT_TRUE(e.starts_with("A transaction is open in this session")) << e;
    EXPECT_EQ(scalar(other, "SELECT count(*) FROM " + qn("w")), "2");
  }

  exec(sid, "ROLLBACK");
  EXPECT_EQ(ids("w"), "1,2");
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("w") + " WHERE id = 1"), "one");
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM information_schema.columns WHERE table_schema = '" + schema +
                            "' AND table_name = 'w' AND column_name = 'extra'"),
            "0");
  // Outside a transaction the same commit is committed at once.
  EXPECT_EQ(ok("apply_changes", changes_args(edit)).size(), 1u);
  EXPECT_EQ(scalar(other, "SELECT name FROM " + qn("w") + " WHERE id = 1"), "uno");
}

// The session tells the page whether a transaction is open on its connection: from the user's BEGIN until
// COMMIT or ROLLBACK (or, on MySQL, a statement that commits it), across grid commits inside it, after a failed
// statement, and without waiting for a statement that is running.
TEST_P(Execute, SessionTellsWhetherATransactionIsOpen) {
  if (!ready) return;
  auto open = [&] { return ok("session_info", args(sid)).at("inTransaction").get<bool>(); };
  exec(sid, "CREATE TABLE " + qn("tx") + " (id int PRIMARY KEY, name varchar(20))");
  exec(sid, "INSERT INTO " + qn("tx") + " VALUES (1, 'one')");
  EXPECT_FALSE(open());

  exec(sid, pg() ? "BEGIN" : "START TRANSACTION");
  EXPECT_TRUE(open());
  const Json edit = Json::array(
      {change("update", schema, "tx", Json::array({cell("id", "1")}), Json::array({cell("name", "uno")}))});
  EXPECT_EQ(ok("apply_changes", changes_args(edit)).size(), 1u);
  EXPECT_TRUE(open());
  // A failed statement leaves it open (PostgreSQL: aborted, waiting for its ROLLBACK).
  EXPECT_FALSE(err("execute", args(sid, "SELECT * FROM " + qn("missing"))).empty());
  EXPECT_TRUE(open());
  // Asked while a statement of the session runs, the answer comes at once.
  auto busy = invoke(app, "execute", args(sid, pg() ? "SELECT pg_sleep(3)" : "SELECT SLEEP(3)"));
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  EXPECT_TRUE(open());
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_EQ(busy.wait_for(20s), std::future_status::ready);
  (void)busy.get();

  exec(sid, "ROLLBACK");
  EXPECT_FALSE(open());
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("tx") + " WHERE id = 1"), "one");

  exec(sid, pg() ? "BEGIN" : "START TRANSACTION");
  exec(sid, "INSERT INTO " + qn("tx") + " VALUES (2, 'two')");
  EXPECT_TRUE(open());
  if (!pg()) {
    // A change of structure commits MySQL's open transaction.
    exec(sid, "CREATE TABLE " + qn("tx2") + " (id int)");
    EXPECT_FALSE(open());
  } else {
    exec(sid, "COMMIT");
    EXPECT_FALSE(open());
  }
  EXPECT_EQ(ids("tx"), "1,2");
}

TEST_P(Execute, ReadOnlyStatementTimeLimit) {
  if (!ready) return;
  const std::string slow = pg() ? "SELECT count(*) FROM generate_series(1, 100000000000)"
                                : "SELECT count(*) FROM seq_1_to_100000 a, seq_1_to_100000 b, seq_1_to_100 c";
  const auto start = Clock::now();
  const std::string e = err("execute_readonly", args(sid, slow));
  EXPECT_GE(Clock::now() - start, 29s);
  EXPECT_LT(Clock::now() - start, 50s);
  EXPECT_TRUE(e.find(pg() ? "statement timeout" : "max_statement_time") != std::string::npos) << e;
  EXPECT_EQ(scalar(sid, "SELECT 1"), "1");
  if (!pg()) {
    EXPECT_EQ(scalar(sid, "SELECT @@session.max_statement_time"), "0.000000");
  }
  if (pg()) {
    EXPECT_EQ(scalar(sid, "SHOW statement_timeout"), "0");
  }
}

// The lock wait limit covers the preparation of the statement, not only its run.
TEST_P(Execute, ReadOnlyLockWaitIsLimited) {
  if (!ready || !pg()) return;
  exec(sid, "CREATE TABLE " + qn("l") + " (id int)");
  const std::string holder = connect();
  exec(holder, "BEGIN");
  exec(holder, "LOCK TABLE " + qn("l") + " IN ACCESS EXCLUSIVE MODE");
  const auto start = Clock::now();
  const std::string e = err("execute_readonly", args(sid, "SELECT * FROM " + qn("l")));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(e, "ERROR: canceling statement due to lock timeout");
  exec(holder, "ROLLBACK");
  EXPECT_EQ(ok("execute_readonly", args(sid, "SELECT * FROM " + qn("l"))).size(), 1u);
}

TEST_P(Execute, PreviewAndApplyChanges) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("c") + " (id int PRIMARY KEY, name varchar(20) DEFAULT 'dflt')");
  exec(sid, "INSERT INTO " + qn("c") + " VALUES (1, 'one'), (2, 'two')");
  const Json changes = Json::array({
      change("update", schema, "c", Json::array({cell("id", "1")}), Json::array({cell("name", "uno")})),
      change("insert", schema, "c", Json::array(), Json::array({cell("id", "3")})),
      change("delete", schema, "c", Json::array({cell("id", "2")}), Json::array()),
  });
  Json preview = ok("preview_changes", changes_args(changes));
  ASSERT_EQ(preview.size(), 3u);
  EXPECT_EQ(ids("c"), "1,2");
  EXPECT_EQ(ok("apply_changes", changes_args(changes)), preview);
  EXPECT_EQ(ids("c"), "1,3");
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("c") + " WHERE id = 3"), "dflt");
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("c") + " WHERE id = 1"), "uno");

  // A change that cannot be written sends nothing; one the server refuses rolls the others back.
  Json broken = changes;
  broken[2] = change("delete", schema, "c", Json::array(), Json::array());
  EXPECT_EQ(err("apply_changes", changes_args(broken)), "delete has no row key");
  EXPECT_EQ(err("preview_changes", changes_args(broken)), "delete has no row key");
  Json dup = Json::array({change("delete", schema, "c", Json::array({cell("id", "1")}), Json::array()),
                          change("insert", schema, "c", Json::array(), Json::array({cell("id", "3")}))});
  const std::string e = err("apply_changes", changes_args(dup));
  EXPECT_TRUE(e.ends_with("\n\n" + ok("preview_changes", changes_args(dup))[1].get<std::string>())) << e;
  EXPECT_EQ(ids("c"), "1,3");
  EXPECT_EQ(ok("apply_changes", changes_args(Json::array())), Json::array());
  EXPECT_EQ(ok("execute_readonly", args(sid, "SELECT 1")).size(), 1u);  // no transaction was left open

  Json bad_kind = changes_args(Json::parse(R"([{"kind":"upsert","schema":"s","table":"t"}])"));
  EXPECT_EQ(err("preview_changes", bad_kind),
            "invalid args `changes` for command `preview_changes`: unknown variant `upsert`, expected one of "
            "`update`, `insert`, `delete`");
}

// Row changes touch exactly the row that was edited, or fail and roll back naming the change.
TEST_P(Execute, RowChangesTouchExactlyOneRow) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("nk") + " (a int, f float, note varchar(10))");
  exec(sid, "INSERT INTO " + qn("nk") + " VALUES (1, 1.1, 'x'), (1, 1.1, 'x'), (2, 2.5, 'y')");
  exec(sid, "CREATE TABLE " + qn("k") + " (id int PRIMARY KEY, v int)");
  exec(sid, "INSERT INTO " + qn("k") + " VALUES (1, 10), (2, 20)");
  auto nk_key = [](const char* a, const char* f, const char* note) {
    return Json::array({cell("a", a), cell("f", f), cell("note", note)});
  };
  auto count = [&](const std::string& where) {
    return scalar(sid, "SELECT count(*) FROM " + qn("nk") + " WHERE " + where);
  };

  // One of two identical rows: PostgreSQL refuses rather than remove both; MySQL's LIMIT 1 changes one of them,
  // which, the rows being indistinguishable, is what the user asked.
  const Json del_dup = Json::array({change("delete", schema, "nk", nk_key("1", "1.1", "x"), Json::array())});
  if (pg()) {
    const std::string e = err("apply_changes", changes_args(del_dup));
    EXPECT_TRUE(e.starts_with("Change 1 would affect 2 rows, not one; nothing was saved\n\n")) << e;
    EXPECT_EQ(count("a = 1"), "2");
  } else {
    // A FLOAT key cell does not compare equal to its text, so nothing matches: refused, not reported as done.
    const std::string e = err("apply_changes", changes_args(del_dup));
    EXPECT_TRUE(e.starts_with("No row matched change 1")) << e;
    EXPECT_EQ(count("a = 1"), "2");
    const Json by_a = Json::array({cell("a", "1"), cell("note", "x")});
    const Json update_one = Json::array({change("update", schema, "nk", by_a, Json::array({cell("note", "z")}))});
    const Json statements = ok("apply_changes", changes_args(update_one));
    EXPECT_TRUE(statements[0].get<std::string>().ends_with(" LIMIT 1;")) << statements;
    EXPECT_EQ(count("a = 1 AND note = 'x'"), "1");
    EXPECT_EQ(count("a = 1 AND note = 'z'"), "1");
    // Writing the value one of them already holds still counts as that row being found.
    const Json same = Json::array({change("update", schema, "nk", Json::array({cell("a", "1"), cell("note", "z")}),
                                          Json::array({cell("note", "z")}))});
    ok("apply_changes", changes_args(same));
    ok("apply_changes", changes_args(Json::array({change("delete", schema, "nk", by_a, Json::array())})));
    EXPECT_EQ(count("a = 1"), "1");
    EXPECT_EQ(count("note = 'z'"), "1");
  }

  // A vanished row fails the whole list, naming the change, and the changes before it are rolled back.
  const Json vanished = Json::array({
      change("update", schema, "k", Json::array({cell("id", "1")}), Json::array({cell("v", "11")})),
      change("update", schema, "k", Json::array({cell("id", "9")}), Json::array({cell("v", "99")})),
  });
  const std::string stmt = ok("preview_changes", changes_args(vanished))[1].get<std::string>();
  const std::string e = err("apply_changes", changes_args(vanished));
  EXPECT_TRUE(e.starts_with("No row matched change 2")) << e;
  EXPECT_TRUE(e.ends_with("\n\n" + stmt)) << e;
  EXPECT_EQ(scalar(sid, "SELECT v FROM " + qn("k") + " WHERE id = 1"), "10");

  // Setting a value that is already there still counts as the row being found.
  ok("apply_changes", changes_args(Json::array({change("update", schema, "k", Json::array({cell("id", "2")}),
                                                       Json::array({cell("v", "20")}))})));
  ok("apply_changes",
     changes_args(Json::array({change("delete", schema, "k", Json::array({cell("id", "2")}), Json::array())})));
  EXPECT_EQ(ids("k"), "1");
}

// A row of a table without a primary key is matched exactly as it was read: not a row equal to it only under
// the column's collation (case, trailing blanks), and never one of several rows that match it exactly.
TEST_P(Execute, RowChangesCompareKeysExactly) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("ci") + " (name varchar(10), n int)" +
                (pg() ? std::string() : std::string(" CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci")));
  exec(sid, "INSERT INTO " + qn("ci") + " VALUES ('a', 1), ('A', 1), ('b ', 2), ('x', 3), ('x', 3), ('e\u00e9', 4)");
  auto rows_text = [&] {
    std::string out;
    for (const auto& row :
         rows(sid, pg() ? "SELECT name || ':' || n FROM " + qn("ci") + " ORDER BY name COLLATE \"C\", n"
                        : "SELECT concat(name, ':', n) FROM " + qn("ci") + " ORDER BY CAST(name AS BINARY), n")) {
      out += row[0].get<std::string>() + ",";
    }
    return out;
  };
  auto del = [&](const char* name, const char* n) {
    return changes_args(
        Json::array({change("delete", schema, "ci", Json::array({cell("name", name), cell("n", n)}), Json::array())}));
  };
  ok("apply_changes", del("A", "1"));
  EXPECT_EQ(rows_text(), "a:1,b :2,e\u00e9:4,x:3,x:3,");
  std::string e = err("apply_changes", del("b", "2"));
  EXPECT_TRUE(e.starts_with("No row matched change 1")) << e;
  // Two identical rows: PostgreSQL refuses; MySQL removes one of them (LIMIT 1).
  if (pg()) {
    e = err("apply_changes", del("x", "3"));
    EXPECT_TRUE(e.starts_with("Change 1 would affect 2 rows, not one; nothing was saved")) << e;
  } else {
    ok("apply_changes", del("x", "3"));
  }
  const std::string twins = pg() ? "x:3,x:3," : "x:3,";
  e = err("apply_changes", del("E\u00c9", "4"));
  EXPECT_TRUE(e.starts_with("No row matched change 1")) << e;
  ok("apply_changes",
     changes_args(Json::array({change("update", schema, "ci", Json::array({cell("name", "e\u00e9"), cell("n", "4")}),
                                      Json::array({cell("n", "5")}))})));
  EXPECT_EQ(rows_text(), "a:1,b :2,e\u00e9:5," + twins);
}

// Once a PostgreSQL session has met the end of its connection, every kind of request of that session answers
// "connection closed" alone, whatever it checks first (the client character set before a commit, an import, a
// batch or a read-only run).
TEST_P(Execute, EveryRequestAfterTheConnectionEndedAnswersConnectionClosed) {
  if (!ready) return;
  if (!pg()) GTEST_SKIP() << "MySQL reports a lost connection in the client library's own words";
  exec(sid, "CREATE TABLE " + qn("k") + " (id int PRIMARY KEY, v int)");
  exec(sid, "INSERT INTO " + qn("k") + " VALUES (1, 10)");
  auto with = [](Json a, std::initializer_list<std::pair<const char*, Json>> more) {
    for (const auto& [key, value] : more) a[key] = value;
    return a;
  };
  const Json update = Json::array(
      {change("update", schema, "k", Json::array({cell("id", "1")}), Json::array({cell("v", "11")}))});
  TempDir dir;
  const std::string csv = (std::filesystem::canonical(dir.path()) / "k.csv").string();
  write_file(csv, "id,v\n2,20\n");
  shell.queue_pick_answer(std::optional<std::string>(csv));
  ok("pick_path", {{"mode", "open"}, {"extensions", Json::array()}});
  struct Request {
    const char* command;
    std::function<Json(const std::string&)> args;
  };
  const std::vector<Request> requests = {
      {"execute", [&](const std::string& v) { return args(v, "SELECT 1"); }},
      {"execute_readonly", [&](const std::string& v) { return args(v, "SELECT 1"); }},
      {"run_statements", [&](const std::string& v) {
         return with(args(v), {{"statements", Json::array({"SELECT 1"})}, {"transaction", true}});
       }},
      {"run_statements", [&](const std::string& v) {
         return with(args(v), {{"statements", Json::array({"SELECT 1"})}, {"transaction", false}});
       }},
      {"apply_changes", [&](const std::string& v) { return with(args(v), {{"changes", update}}); }},
      {"import_csv", [&](const std::string& v) {
         return with(args(v), {{"path", csv},
                               {"schema", schema},
                               {"table", "k"},
                               {"delimiter", ","},
                               {"header", true},
                               {"emptyAsNull", true},
                               {"columns", Json::array({"id", "v"})},
                               {"fields", Json::array({0, 1})}});
       }},
      {"fetch_table", [&](const std::string& v) {
         return with(args(v), {{"query", Json{{"schema", schema}, {"table", "k"}, {"limit", 10}, {"offset", 0}}}});
       }},
      {"list_schemas", [&](const std::string& v) { return args(v); }},
      {"set_schema", [&](const std::string& v) { return with(args(v), {{"schema", schema}}); }},
      {"list_objects", [&](const std::string& v) { return with(args(v), {{"schema", schema}}); }},
      {"table_structure", [&](const std::string& v) { return with(args(v), {{"schema", schema}, {"table", "k"}}); }},
      {"table_info", [&](const std::string& v) { return with(args(v), {{"schema", schema}, {"table", "k"}}); }},
      {"table_ddl", [&](const std::string& v) { return with(args(v), {{"schema", schema}, {"table", "k"}}); }},
      {"item_overview", [&](const std::string& v) { return with(args(v), {{"schema", schema}}); }},
      {"search_database", [&](const std::string& v) { return with(args(v), {{"schema", schema}, {"term", "x"}}); }},
      {"kill_process", [&](const std::string& v) { return with(args(v), {{"pid", "1"}}); }},
  };
  for (const auto& request : requests) {
    const std::string victim = connect();
    const std::string pid = scalar(victim, "SELECT pg_backend_pid()");
    // A transaction the user had open ends with the connection.
    exec(victim, "BEGIN");
    ASSERT_EQ(ok("session_info", args(victim))["inTransaction"], true);
    exec(sid, "SELECT pg_terminate_backend(" + pid + ")");
    const std::string gone = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid;
    ASSERT_TRUE(eventually([&] { return scalar(sid, gone) == "0"; }));
    // The first statement sent meets the end of the connection (the server may close its end a moment after
    // it left the activity list, so a batch could name its statement here); from then on the session knows.
    EXPECT_EQ(err("execute", args(victim, "SELECT 1")), "connection closed");
    const Json a = request.args(victim);
    EXPECT_EQ(err(request.command, a), "connection closed") << request.command << " " << a.dump();
    EXPECT_EQ(err(request.command, a), "connection closed") << request.command << " (again) " << a.dump();
    // Another kind of request after it.
    EXPECT_EQ(err("apply_changes", with(args(victim), {{"changes", update}})), "connection closed") << request.command;
    EXPECT_EQ(ok("session_info", args(victim))["inTransaction"], false) << request.command;
  }
  EXPECT_EQ(scalar(sid, "SELECT v FROM " + qn("k") + " WHERE id = 1"), "10");
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("k")), "1");
}

// A transaction the user had open ends with a lost connection, and the session stops saying it is open, on
// both servers (the page asks before closing a window whose session says so).
TEST_P(Execute, ALostConnectionEndsTheOpenTransaction) {
  if (!ready) return;
  const std::string victim = connect();
  const std::string id = scalar(victim, pg() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");
  exec(victim, pg() ? "BEGIN" : "START TRANSACTION");
  ASSERT_EQ(ok("session_info", args(victim))["inTransaction"], true);
  exec(sid, pg() ? "SELECT pg_terminate_backend(" + id + ")" : "KILL CONNECTION " + id);
  EXPECT_FALSE(err("execute", args(victim, "SELECT 1")).empty());
  EXPECT_EQ(ok("session_info", args(victim))["inTransaction"], false);
}

// Commands that only build text, and refusals of the textual checks, answer while a statement of the same
// session holds its connection.
TEST_P(Execute, TextOnlyCommandsAnswerWhileTheSessionIsBusy) {
  if (!ready) return;
  auto busy = invoke(app, "execute", args(sid, pg() ? "SELECT pg_sleep(4)" : "SELECT SLEEP(4)"));
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  EXPECT_TRUE(ok("process_list_sql", args(sid)).is_string());
  const Json one = Json::array({change("delete", schema, "t", Json::array({cell("id", "1")}), Json::array())});
  EXPECT_EQ(ok("preview_changes", changes_args(one)).size(), 1u);
  EXPECT_EQ(err("execute_readonly", args(sid, "DROP TABLE x")), "Not a read-only query (starts with DROP)");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(busy.wait_for(1ms), std::future_status::timeout);
  ASSERT_EQ(busy.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(busy.get().ok);
}

INSTANTIATE_TEST_SUITE_P(Servers, Execute, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
