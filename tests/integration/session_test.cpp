// Sessions end to end through the real dispatcher: connect, describe, run, reconnect, release, the
// keep-alive, statement batches, bootstrap SQL and the workspace window, on both database servers.

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <regex>
#include <utility>
#include <vector>

#include "app/app.h"
#include "db/open_session.h"
#include "support/session_fixture.h"

namespace tabulo {
namespace {

using namespace std::chrono_literals;
using test::my_password;
using test::my_profile;
using test::pg_password;
using test::pg_profile;
using test::profile_json;

// Drives sessions in two ways: commands sent by name through `app`, as the page would send them,
// and direct calls on the `Session` object that `app.session(id)` returns. The `Server` parameter
// carries the profile and password functions, so one test body runs against both servers and
// `is_pg()` picks the SQL and the expected texts. The id from a connect links the steps of a test,
// because later commands find their session by it. Timing tests start a slow statement in the
// background, wait until it should be running, and then act on its session. The tests after the
// suite need one server or none, or use both in a single run.
struct Server {
  const char* name;
  ConnectionConfig (*profile)(SslMode, bool);
  std::optional<std::string> (*password)();
};
// GoogleTest finds this overload by name and prints the server's name for a parameter instead of
// its raw bytes.
void PrintTo(const Server& s, std::ostream* os) { *os << s.name; }
// The address of the profile function also serves as the server's identity: the fixture compares
// it to know which server it has.
const Server kPg{"PostgreSQL", &pg_profile, &pg_password};
const Server kMy{"MariaDB", &my_profile, &my_password};

// A missing password is sent as null, not as an empty string, so the two cases stay apart.
Json connect_args(const ConnectionConfig& c, const std::optional<std::string>& password) {
  return Json{{"config", profile_json(c)}, {"password", password ? Json(*password) : Json(nullptr)}};
}

// Picks one result set of an execute reply. A null cell becomes an empty optional, so SQL NULL and
// an empty string remain different in comparisons.
TextRows rows_of(const Json& reply, std::size_t set = 0) {
  TextRows out;
  for (const auto& row : reply[set]["rows"]) {
    TextRow r;
    for (const auto& cell : row) r.push_back(cell.is_null() ? TextCell{} : TextCell(cell.get<std::string>()));
    out.push_back(r);
  }
  return out;
}

class Sessions : public ::testing::TestWithParam<Server> {
 protected:
  // Asks only for the server of the current parameter.
  void SetUp() override {
    if (GetParam().profile == kPg.profile) {
      TABULO_REQUIRE_PG();
    } else {
      TABULO_REQUIRE_MY();
    }
  }
  ConnectionConfig profile() const { return GetParam().profile(SslMode::Prefer, false); }
  std::optional<std::string> password() const { return GetParam().password(); }
  bool is_pg() const { return GetParam().profile == kPg.profile; }
  // Expects success; the id is converted from JSON to a string on return.
  std::string connect(const ConnectionConfig& c) { return app.ok("connect", connect_args(c, password()))["id"]; }
  // Saves the profile with its password in the credential store and connects it without a typed password,
  // as the page does for a saved "keychain" profile; such a session can reconnect.
  std::string connect_saved(ConnectionConfig c) {
    // The reply of the save, not the local profile, is what gets connected, and the password is
    // null, so it has to come from the store.
    const Json saved = app.ok("save_connection", connect_args(c, password()));
    return app.ok("connect", {{"config", saved}, {"password", nullptr}})["id"];
  }
  Json execute(const std::string& id, const std::string& sql) {
    return app.ok("execute", {{"sessionId", id}, {"sql", sql}});
  }
  // GoogleTest builds a new fixture for each test, so each starts with its own application and its
  // own session map.
  test::SessionApp app;
};

TEST_P(Sessions, ConnectDescribeRunAndDisconnect) {
  auto c = profile();
  // The quotes in the name have to come back unchanged in the "connection" part of the reply.
  c.name = "Local \"test\"";
  const Json info = app.ok("connect", connect_args(c, password()));
  const std::string id = info["id"];
  // The id is a random UUID in lower case: the third group starts with the version digit 4, the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked too, which works because this JSON type keeps the order of
  // insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "connection", "serverVersion", "schema", "inTransaction"}));
  EXPECT_EQ(info["inTransaction"], false);
  EXPECT_EQ(info["connection"], profile_json(c));
  EXPECT_FALSE(info["serverVersion"].get<std::string>().empty());
  EXPECT_EQ(info["schema"], is_pg() ? "public" : *test::env("TABULO_TEST_MY_DB"));
  // A later session_info gives exactly what the connect replied, so both must describe the session
  // in the same way.
  EXPECT_EQ(app.ok("session_info", {{"sessionId", id}}), info);

  EXPECT_EQ(rows_of(execute(id, "SELECT 'a' AS x, NULL AS y")), (TextRows{{"a", std::nullopt}}));

  EXPECT_EQ(app.ok("disconnect", {{"sessionId", id}}), Json(nullptr));
  EXPECT_EQ(app.err("session_info", {{"sessionId", id}}), "connection is closed");
  EXPECT_EQ(app.err("execute", {{"sessionId", id}, {"sql", "SELECT 1"}}), "connection is closed");
  EXPECT_EQ(app.err("reconnect", {{"sessionId", id}}), "connection is closed");
  // Disconnecting an unknown id is no error, so a repeated disconnect does no harm.
  EXPECT_EQ(app.ok("disconnect", {{"sessionId", "never-there"}}), Json(nullptr));
}

TEST_P(Sessions, TestConnectionRepliesTheVersionAndKeepsNothing) {
  const Json version = app.ok("test_connection", connect_args(profile(), password()));
  ASSERT_TRUE(version.is_string());
  EXPECT_FALSE(version.get<std::string>().empty());
  // Only the version itself is expected; a server's longer description would contain a space.
  EXPECT_EQ(version.get<std::string>().find(' '), std::string::npos);
  // The connection of a test is not entered in the session map, neither after success nor after
  // the failure below.
  EXPECT_EQ(app.state().sessions.size(), 0u);
  auto wrong = profile();
  EXPECT_NE(app.err("test_connection", connect_args(wrong, std::string("wrong-password"))), "");
  EXPECT_EQ(app.state().sessions.size(), 0u);
}

TEST_P(Sessions, TwoConnectsMakeTwoSessions) {
  const std::string a = connect(profile());
  const std::string b = connect(profile());
  EXPECT_NE(a, b);
  // Different ids could still share one connection, so the server is asked for its own connection
  // number in each session.
  const std::string conn_id = is_pg() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()";
  EXPECT_NE(rows_of(execute(a, conn_id)), rows_of(execute(b, conn_id)));
}

TEST_P(Sessions, BootstrapRunsAfterTheSchemaIsReadAndItsFailureOpensNothing) {
  auto c = profile();
  // The SQL has blanks around it and, for MySQL, a trailing semicolon, which must not count as a
  // failing empty statement. Both variants move the session to another schema.
  c.bootstrap = is_pg() ? "  SET search_path TO pg_catalog; SET application_name = 'boot'\n" : " USE mysql ;\n";
  const Json info = app.ok("connect", connect_args(c, password()));
  // The reply still has the schema from before the bootstrap, while the query below shows that the
  // server has already moved on.
  EXPECT_EQ(info["schema"], is_pg() ? "public" : *test::env("TABULO_TEST_MY_DB"));
  const std::string current = is_pg() ? "SELECT current_schema()" : "SELECT DATABASE()";
  EXPECT_EQ(rows_of(execute(info["id"], current)), (TextRows{{is_pg() ? "pg_catalog" : "mysql"}}));

  c.bootstrap = " \n\t\xE2\x80\x83";  // blanks only, an em space among them: nothing runs
  EXPECT_NO_THROW(connect(c));

  // The first statement succeeds, so the error must come from the second and still fail the whole
  // connect.
  c.bootstrap = "SELECT 1; SELECT * FROM no_such_table_for_bootstrap";
  const std::string error = app.err("connect", connect_args(c, password()));
  EXPECT_EQ(error.rfind(is_pg() ? "Bootstrap commands failed: ERROR: relation \"no_such_table_for_bootstrap\""
                                : "Bootstrap commands failed: ERROR 1146 (42S02): ",
                        0),
            0u)
      << error;
  // Two sessions exist: the first connect and the one whose bootstrap was blank. The failed
  // connect added none.
  EXPECT_EQ(app.state().sessions.size(), 2u);
}

TEST_P(Sessions, StatementBatchesRollBackAtTheFirstFailure) {
  const std::string id = connect(profile());
  auto s = app.session(id);
  const std::string t = test::unique_name("batch");
  const std::string other = test::unique_name("batch_other");
  ASSERT_TRUE(run_statement_batch(*s, {"CREATE TABLE " + t + " (v INT)", "CREATE TABLE " + other + " (v INT)"}, false).ok());
  // The failing statement stands in the middle, so the checks can tell what ran before it from
  // what would have run after it.
  const std::vector<std::string> statements = {"INSERT INTO " + t + " VALUES (1)", "INSERT INTO nope_table VALUES (2)",
                                               "INSERT INTO " + other + " VALUES (3)"};
  auto in_tx = run_statement_batch(*s, statements, true);
  ASSERT_FALSE(in_tx.ok());
  const std::string driver_error = is_pg() ? "ERROR: relation \"nope_table\" does not exist"
                                           : "ERROR 1146 (42S02): Table '" + *test::env("TABULO_TEST_MY_DB") +
                                                 ".nope_table' doesn't exist";
  // The error is the server's text, a blank line and the statement that failed, so the culprit is
  // known in a long batch.
  EXPECT_EQ(in_tx.error(), driver_error + "\n\nINSERT INTO nope_table VALUES (2)");
  // With a transaction, the first insert succeeded but is rolled back, hence 0.
  EXPECT_EQ(query_scalar(*s, "SELECT COUNT(*) FROM " + t), "0");
  EXPECT_EQ(query_scalar(*s, "SELECT COUNT(*) FROM " + other), "0");

  auto no_tx = run_statement_batch(*s, statements, false);
  ASSERT_FALSE(no_tx.ok());
  // Without one, the first insert stays. The third is not run, as the batch stops at the failure,
  // so the other table is still empty.
  EXPECT_EQ(query_scalar(*s, "SELECT COUNT(*) FROM " + t), "1");
  EXPECT_EQ(query_scalar(*s, "SELECT COUNT(*) FROM " + other), "0");

  // The statements done are reported after each one.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
  auto ok = run_statement_batch(*s, {"INSERT INTO " + t + " VALUES (5)", "INSERT INTO " + t + " VALUES (6)"}, true,
                                [&](std::uint64_t done, std::uint64_t total) { reported.emplace_back(done, total); });
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The callback gets the number done and the total, first (1, 2), then (2, 2); there is no call
  // with 0.
  EXPECT_EQ(reported, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));
  ok = run_statement_batch(*s, {"INSERT INTO " + t + " VALUES (5)"}, true);
  ASSERT_TRUE(ok.ok()) << ok.error();
  // A successful batch returns the statements it ran; BEGIN and COMMIT are not among them.
  EXPECT_EQ(ok.value(), std::vector<std::string>{"INSERT INTO " + t + " VALUES (5)"});
  // An empty batch succeeds with an empty list, with or without a transaction.
  EXPECT_EQ(run_statement_batch(*s, {}, true).value(), std::vector<std::string>{});
  EXPECT_EQ(run_statement_batch(*s, {}, false).value(), std::vector<std::string>{});
  (void)run_statement_batch(*s, {"DROP TABLE " + t, "DROP TABLE " + other}, false);
}

TEST_P(Sessions, QueryScalarReadsTheFirstCellOfTheLastResult) {
  const std::string id = connect(profile());
  auto s = app.session(id);
  EXPECT_EQ(query_scalar(*s, "SELECT 'x', 'y'"), "x");
  // With several results the last one counts, so the value is 2 and not 1.
  EXPECT_EQ(query_scalar(*s, "SELECT 1; SELECT 2"), "2");
  // An empty optional covers four cases that a caller cannot tell apart: a NULL cell, no row, a
  // failed statement and a statement without a result set.
  EXPECT_EQ(query_scalar(*s, "SELECT NULL"), std::nullopt);
  EXPECT_EQ(query_scalar(*s, "SELECT 1 WHERE 1 = 0"), std::nullopt);
  EXPECT_EQ(query_scalar(*s, "SELECT * FROM nope_table"), std::nullopt);
  EXPECT_EQ(query_scalar(*s, is_pg() ? "SET work_mem = '4MB'" : "SET @a = 1"), std::nullopt);
}

TEST_P(Sessions, ALongStatementDelaysNothingOutsideItsSession) {
  const std::string slow = connect(profile());
  const std::string other = connect(profile());
  // Returns a future at once, so the test goes on while the statement runs for three seconds.
  auto running = test::invoke(app.app(), "execute",
                              {{"sessionId", slow}, {"sql", is_pg() ? "SELECT pg_sleep(3)" : "SELECT SLEEP(3)"}});
  // Gives the statement time to reach the server; otherwise the calls below might run before the
  // session is busy.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  // Describing the busy session itself must not wait for its connection either.
  EXPECT_EQ(app.ok("session_info", {{"sessionId", slow}})["id"], slow);
  (void)app.ok("list_connections", Json::object());
  EXPECT_EQ(rows_of(execute(other, "SELECT 7")), (TextRows{{"7"}}));
  EXPECT_EQ(app.ok("disconnect", {{"sessionId", slow}}), Json(nullptr));
  // The statement has well over two seconds left at the start of the measurement, so staying under
  // 1.5 seconds shows that none of the calls waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  // The statement of the removed session still finishes and replies.
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(running.get().ok);
}

TEST_P(Sessions, ReconnectRestoresTheSchemaAfterTheConnectionWasKilled) {
  // The session comes from a saved profile because a reconnect needs the password again, and a
  // typed one is not available for that.
  const std::string id = connect_saved(profile());
  // A schema name that needs quoting: a quote character of the driver and upper-case letters.
  const std::string name = test::unique_name(is_pg() ? "Re\"Conn" : "Re`Conn");
  // The driver's quote character is doubled inside the quoted name: Re"Conn becomes "Re""Conn" on
  // PostgreSQL.
  const std::string quoted = is_pg() ? "\"" + std::string(name).replace(name.find('"'), 1, "\"\"") + "\""
                                     : "`" + std::string(name).replace(name.find('`'), 1, "``") + "`";
  execute(id, is_pg() ? "CREATE SCHEMA " + quoted : "CREATE DATABASE " + quoted);
  execute(id, is_pg() ? "SET search_path TO " + quoted : "USE " + quoted);
  // The SQL above changed only the server's side. The reconnect takes the schema to restore from
  // the session's record, so that has to be set too.
  app.session(id)->set_schema(name);  // what switching the schema records

  // Kill the session's connection from another connection.
  const std::string other = connect(profile());
  // The number has to be read while the connection still works; it names the target for the other
  // session.
  const std::string pid = *rows_of(execute(id, is_pg() ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()"))[0][0];
  execute(other, is_pg() ? "SELECT pg_terminate_backend(" + pid + ")" : "KILL " + pid);
  std::string error;
  // The server ends the connection a little later, so a statement may still succeed at first and
  // is repeated until it fails. A text starting with "<ok" does not count as an error.
  ASSERT_TRUE(test::eventually([&] {
    error = app.err("execute", {{"sessionId", id}, {"sql", "SELECT 1"}});
    return error == "connection closed" || (!is_pg() && error.rfind("<ok", 0) != 0);
  }));
  if (is_pg()) {
    EXPECT_EQ(error, "connection closed");
  }

  const Json info = app.ok("reconnect", {{"sessionId", id}});
  // The session keeps its id over the reconnect, so whoever holds it can go on using it.
  EXPECT_EQ(info["id"], id);
  EXPECT_EQ(info["schema"], name);
  // Asks the server as well, since the reply alone would not prove that the new connection is in
  // that schema.
  EXPECT_EQ(rows_of(execute(id, is_pg() ? "SELECT current_schema()" : "SELECT DATABASE()")), (TextRows{{name}}));

  // A schema that no longer exists: MySQL refuses the USE and the reconnect keeps what the new connection
  // reports; PostgreSQL accepts any name in a search path, so the name stays.
  execute(other, is_pg() ? "DROP SCHEMA " + quoted : "DROP DATABASE " + quoted);
  // The connection works this time; the reconnect replaces it all the same and meets the dropped
  // schema while restoring.
  const Json again = app.ok("reconnect", {{"sessionId", id}});
  EXPECT_EQ(again["schema"], is_pg() ? name : *test::env("TABULO_TEST_MY_DB"));
}

TEST_P(Sessions, AReconnectWhoseSessionLeftTheMapClosesWhatItOpened) {
  auto c = profile();
  const std::string marker = test::unique_name("marker");
  // The bootstrap takes 1.5 seconds, which keeps the reconnect open long enough for the disconnect
  // to overtake it. The marker makes its text recognisable on the server.
  c.bootstrap = (is_pg() ? "SELECT pg_sleep(1.5), '" : "SELECT SLEEP(1.5), '") + marker + "'";
  const std::string id = connect_saved(c);
  auto reconnecting = test::invoke(app.app(), "reconnect", {{"sessionId", id}});
  // Half a second falls inside the sleep of the bootstrap, so the session leaves the map while its
  // new connection is being prepared.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app.ok("disconnect", {{"sessionId", id}}), Json(nullptr));
  ASSERT_EQ(reconnecting.wait_for(10s), std::future_status::ready);
  // The reconnect reports the session as closed and must not put it back in the map, which the
  // next check confirms.
  EXPECT_EQ(test::error_of(reconnecting.get()), "connection is closed");
  EXPECT_EQ(app.err("session_info", {{"sessionId", id}}), "connection is closed");
  // No connection whose last statement was the bootstrap is left on the server.
  const std::string watcher = connect(profile());
  // Inside the SQL literal two quotes mean one, so the pattern looks for the marker followed by a
  // quote, as in the bootstrap. The watcher's own query contains the marker too and is excluded by
  // its connection number.
  const std::string count_sql =
      is_pg() ? "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%" + marker + "''%' AND pid <> pg_backend_pid()"
              : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%" + marker + "''%' AND ID <> CONNECTION_ID()";
  // The server may notice a closed connection only after a moment, so the count is repeated for up
  // to five seconds.
  EXPECT_TRUE(test::eventually([&] { return rows_of(execute(watcher, count_sql)) == TextRows{{"0"}}; }, 5s));
}

TEST_P(Sessions, KeepAliveSkipsCyclesWhileTheConnectionIsBusy) {
  // Opened without the application's session map, so this test owns the only lasting reference and
  // can check the release at the end.
  auto opened = open_session("keepalive", profile(), password());
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::shared_ptr<Session> s = std::move(opened).value();
  start_session_keepalive(s, 100ms);
  // Two probes show that the task repeats before the busy phase begins.
  ASSERT_TRUE(test::eventually([&] { return keepalive_counts(*s).probes >= 2; }, 3s));

  const auto before = keepalive_counts(*s);
  // The statement occupies the connection from another thread, so the keep-alive finds it in use.
  auto sleeping = std::async(std::launch::async, [&] {
    return session_query(*s, is_pg() ? "SELECT pg_sleep(1.2)" : "SELECT SLEEP(1.2)").ok();
  });
  std::this_thread::sleep_for(1000ms);
  const auto during = keepalive_counts(*s);
  // Waiting here also ends the thread's use of `s`, which it captured by reference and which is
  // reset below.
  EXPECT_TRUE(sleeping.get());
  // One second holds about ten cycles of 100 ms. Half of them must be counted as skipped, which
  // leaves room for a slow machine.
  EXPECT_GE(during.skipped - before.skipped, 5u);
  EXPECT_LE(during.probes - before.probes, 1u);  // at most the probe that may have started just before

  // The task holds the session only weakly and ends with it. A cycle that is running holds it for that cycle
  // alone, so the last reference goes once that cycle is over.
  std::weak_ptr<Session> weak = s;
  s.reset();
  EXPECT_TRUE(test::eventually([&] { return weak.expired(); }, 3s));
}

// The printed names become part of the test names, where GoogleTest accepts no blanks or
// punctuation; both server names fit.
INSTANTIATE_TEST_SUITE_P(BothServers, Sessions, ::testing::Values(kPg, kMy),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SessionCommands, ReconnectOfAnAskProfileWithoutPasswordFailsAndKeepsTheOldSession) {
  TABULO_REQUIRE_PG();
  test::SessionApp app;
  auto c = pg_profile();
  // In this mode the password is typed at connect time and not stored, so a reconnect that brings
  // none has nothing to use.
  c.password_mode = PasswordMode::Ask;
  const std::string id = app.ok("connect", connect_args(c, pg_password()))["id"];
  EXPECT_EQ(app.err("reconnect", {{"sessionId", id}}), "invalid configuration: password missing");
  // The failure comes before the old session is touched, so it can still be described.
  EXPECT_EQ(app.ok("session_info", {{"sessionId", id}})["id"], id);
}

TEST(SessionCommands, AHangingMysqlServerTimesOutAfterTenSeconds) {
  TABULO_REQUIRE_MY();
  test::SessionApp app;
  test::HangingListener silent;
  auto c = my_profile();
  // Only the port is changed, so the connect goes to the silent listener instead of the real
  // server.
  c.port = silent.port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(app.err("connect", connect_args(c, my_password())), "connection timed out");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound tells a real timeout from a connection refused at once; the upper one leaves
  // some seconds for a slow machine.
  EXPECT_GE(took, 9500ms);
  EXPECT_LE(took, 13s);
}

TEST(SessionCommands, ADestroyedWorkspaceWindowReleasesItsSession) {
  TABULO_REQUIRE_PG();
  test::SessionApp app;
  const std::string id = app.ok("connect", connect_args(pg_profile(), pg_password()))["id"];
  // Only a weak reference is kept; a shared one would hold the session alive and make the check
  // below fail.
  std::weak_ptr<Session> weak = app.session(id);
  release_workspace_session(app.app(), id);
  EXPECT_EQ(app.err("session_info", {{"sessionId", id}}), "connection is closed");
  // Checked without waiting: once the release has returned, no reference may be left.
  EXPECT_TRUE(weak.expired());
  release_workspace_session(app.app(), id);  // a second release finds nothing
}

TEST(SessionCommands, WorkspaceWindowsOpenOncePerSession) {
  test::SessionApp app;
  const std::string id = "0b8c1c9e-5c3f-4d0e-9a55-3f8b8a7f0c11";  // need not be a session
  EXPECT_EQ(app.ok("open_workspace", {{"sessionId", id}, {"title", "Work \xE2\x80\x94 db"}}), Json(nullptr));
  auto windows = app.shell().windows();
  // The window label is the session id with the prefix ws-, and it is what makes a window unique
  // per session.
  ASSERT_TRUE(windows.contains("ws-" + id));
  const auto& spec = windows.at("ws-" + id).spec;
  EXPECT_EQ(spec.url, "index.html");
  EXPECT_EQ(spec.title, "Work \xE2\x80\x94 db");
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height), std::make_tuple(1360, 840, 900, 560));
  // Opening a workspace hides the main window.
  EXPECT_FALSE(windows.at("main").visible);

  (void)app.shell().call_on_main([&] { return app.shell().show_window("main"); });
  // The label is already taken, so the second call fails, even with a different title.
  EXPECT_EQ(app.err("open_workspace", {{"sessionId", id}, {"title", "again"}}),
            "a window with label `ws-" + id + "` already exists");
  windows = app.shell().windows();
  // The main window was shown again before the second call. A failed open must leave it visible
  // and must not touch the existing window's title.
  EXPECT_TRUE(windows.at("main").visible);
  EXPECT_EQ(windows.at("ws-" + id).spec.title, "Work \xE2\x80\x94 db");
}

// Threads and open file descriptors of this process.
std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  // A directory that cannot be opened counts as 0. While /proc/self/fd is read, the stream's own
  // descriptor is included, in the baseline as well as in later counts.
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      // Skips the entries . and .., which are neither threads nor descriptors.
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

TEST(SessionCommands, HundredConnectDisconnectCyclesLeakNoThreadsOrDescriptors) {
  TABULO_REQUIRE_PG();
  TABULO_REQUIRE_MY();
  test::SessionApp app;
  auto cycle = [&](const ConnectionConfig& c, const std::optional<std::string>& pw) {
    const std::string id = app.ok("connect", connect_args(c, pw))["id"];
    (void)app.ok("execute", {{"sessionId", id}, {"sql", "SELECT 1"}});
    (void)app.ok("disconnect", {{"sessionId", id}});
  };
  // Warm up once so that libraries' one-time state (TLS contexts, the credential store) is in place.
  cycle(pg_profile(), pg_password());
  cycle(my_profile(), my_password());
  // Waits for the application's background tasks, whose threads and connections would otherwise be
  // counted as leaks.
  auto settle = [&] { app.app().tasks().wait_idle(); };
  settle();
  std::size_t threads = 0, fds = 0;
  // Takes the baseline only when two readings 50 ms apart agree, so a thread still ending after
  // the warm-up does not raise it and hide a leak.
  ASSERT_TRUE(test::eventually([&] {
    threads = count_entries("/proc/self/task");
    fds = count_entries("/proc/self/fd");
    std::this_thread::sleep_for(50ms);
    return threads == count_entries("/proc/self/task") && fds == count_entries("/proc/self/fd");
  }));

  // Each pass connects once to either server, which makes the hundred cycles.
  for (int i = 0; i < 50; ++i) {
    cycle(pg_profile(), pg_password());
    cycle(my_profile(), my_password());
  }
  settle();
  // Fewer threads than before are fine, and ending threads get five seconds to go; only a count
  // that stays higher fails.
  EXPECT_TRUE(test::eventually([&] { return count_entries("/proc/self/task") <= threads; }, 5s))
      << count_entries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_TRUE(test::eventually([&] { return count_entries("/proc/self/fd") <= fds; }, 5s))
      << count_entries("/proc/self/fd") << " descriptors, " << fds << " before";
}

TEST(SessionCommands, ServerGoingAwayMidStatementGivesAnErrorAndTheAppGoesOn) {
  TABULO_REQUIRE_PG();
  test::SessionApp app;
  test::CuttableProxy proxy(pg_profile().port);
  auto c = pg_profile(SslMode::Disable);
  // The session talks to the server through the proxy, so its connection can be cut without
  // disturbing the server.
  c.port = proxy.port();
  const std::string id = app.ok("connect", connect_args(c, pg_password()))["id"];
  auto running = test::invoke(app.app(), "execute", {{"sessionId", id}, {"sql", "SELECT pg_sleep(5)"}});
  // Lets the statement start, so that the cut hits it while the client is waiting for the result.
  std::this_thread::sleep_for(300ms);
  proxy.cut();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  // The waiting statement must end with an error; without a reply to the cut it would hang past
  // the wait above.
  EXPECT_EQ(test::error_of(running.get()), "connection closed");
  EXPECT_EQ(app.err("execute", {{"sessionId", id}, {"sql", "SELECT 1"}}), "connection closed");
  // A lost connection does not remove the session: statements fail, but it can still be described
  // under its id.
  EXPECT_EQ(app.ok("session_info", {{"sessionId", id}})["id"], id);
  EXPECT_NE(app.err("reconnect", {{"sessionId", id}}), "");
}

}  // namespace
}  // namespace tabulo
