// Where the read-only path must run and what it must still refuse: a hot standby and a role without TEMPORARY
// or CREATE run read-only queries; what a statement calls indirectly (default arguments, domain checks,
// expressions the planner folds, row policies, EXPLAIN, MariaDB package routines) is refused, each checked
// from outside by the advisory or user lock it would have taken; results are bounded.

#include <chrono>
#include <functional>
#include <thread>

#include "query_fixture.h"

namespace tabulo::test {
namespace {

class ReadOnlyReach : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (!ready) return;
    admin = pg() ? connect(true) : sid;
    ASSERT_FALSE(admin.empty());
    s = qi(schema) + ".";
    if (pg()) {
      // Volatile, and an immutable one (the planner folds it while planning), each taking the lock it is given.
      exec(admin, "CREATE FUNCTION " + s + "lock_it(k int) RETURNS int LANGUAGE sql AS $$ SELECT "
                  "pg_try_advisory_lock(k)::int $$");
      exec(admin, "CREATE FUNCTION " + s + "lock_imm(k int) RETURNS boolean LANGUAGE plpgsql IMMUTABLE AS $$ BEGIN "
                  "PERFORM pg_try_advisory_lock(k); RETURN true; END $$");
    }
  }

  void TearDown() override {
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
    QueryTest::TearDown();
  }

  // The advisory locks with keys in [from, to] held by any session, seen from `observer`.
  std::string advisory_locks(const std::string& observer, int from, int to) {
    return scalar(observer, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid BETWEEN " +
                                std::to_string(from) + " AND " + std::to_string(to));
  }

  // Each statement is refused through execute_readonly, and leaves no lock in [from, to].
  void expect_refused(const std::string& session, const std::vector<std::string>& statements, int from, int to,
                      const std::string& observer) {
    for (const auto& sql : statements) {
      Reply r = call(app, "execute_readonly", args(session, sql));
      EXPECT_FALSE(r.ok) << sql << "\nreply: " << r.json;
      EXPECT_EQ(advisory_locks(observer, from, to), "0") << "after: " << sql << "\nreply: " << r.json;
    }
  }

  void expect_run(const std::string& session, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) {
      Reply r = call(app, "execute_readonly", args(session, sql));
      EXPECT_TRUE(r.ok) << sql << "\nreply: " << r.json;
    }
  }

  std::string admin;
  std::string s;  // the scratch schema, quoted, with its full stop
  std::vector<std::function<void()>> cleanups;
};

// On a hot standby nothing can be created or written, not even inside a transaction that is rolled back.
TEST_P(ReadOnlyReach, HotStandbyRunsReadOnlyQueries) {
  if (!ready || !pg()) return;
  TABULO_REQUIRE_ENV("PostgreSQL hot standby", {"TABULO_TEST_PG_STANDBY_PORT"});
  const std::string t = qn("replicated");
  exec(admin, "CREATE TABLE " + t + " (id int PRIMARY KEY, note text)");
  exec(admin, "INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two')");
  exec(admin, "GRANT SELECT ON " + t + " TO " + qi(env("TABULO_TEST_PG_USER").value_or("")));
  const int port = std::stoi(env("TABULO_TEST_PG_STANDBY_PORT").value_or("0"));
  const Login login{env("TABULO_TEST_PG_USER").value_or(""), env("TABULO_TEST_PG_PASSWORD").value_or(""), "", port};
  const std::string standby = connect_as(login);
  const std::string observer = connect_as(login);
  ASSERT_FALSE(standby.empty());
  EXPECT_EQ(scalar(standby, "SELECT pg_is_in_recovery()"), "t");
  // The rows arrive as the standby replays them.
  const std::string replayed = "SELECT count(*) FROM " + t;
  for (int i = 0; i < 100; ++i) {
    Reply r = call(app, "execute", args(observer, replayed));
    if (r.ok && Json::parse(r.json)[0].at("rows")[0][0] == "2") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Json rows = ok("execute_readonly", args(standby, "SELECT * FROM " + t + " WHERE note = 'two'"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("rows").dump(), R"([["2","two"]])");
  expect_run(standby, {"SELECT count(*) FROM " + t, "SELECT now(), random(), version()", "SELECT * FROM pg_stat_activity",
                       "EXPLAIN SELECT * FROM " + t + " WHERE id = 1", "SHOW transaction_read_only", "TABLE " + t,
                       "VALUES (1, 'a')"});
  expect_refused(standby, {"SELECT " + s + "lock_it(73101)", "SELECT 1 WHERE " + s + "lock_imm(73102)"}, 73101, 73102,
                 observer);
  EXPECT_EQ(scalar(standby, "SELECT 1"), "1");
}

// A role that may neither create temporary tables nor anything else, whose transactions are read-only by
// default and whose search path puts a schema of look-alike functions and operators first.
TEST_P(ReadOnlyReach, LockedDownRoleRunsReadOnlyQueries) {
  if (!ready || !pg()) return;
  const std::string name = schema + "_ro";
  const std::string password = "pw" + std::to_string(::getpid());
  exec(admin, "CREATE ROLE " + qi(name) + " LOGIN PASSWORD " + lit(password));
  exec(admin, "CREATE DATABASE " + qi(name));
  cleanups.push_back([this, name] {
    call(app, "execute", args(admin, "DROP DATABASE IF EXISTS " + qi(name) + " WITH (FORCE)"));
    call(app, "execute", args(admin, "DROP ROLE IF EXISTS " + qi(name)));
  });
  const std::string owner = connect_as({env("TABULO_TEST_PG_ADMIN_USER").value_or(""),
                                        env("TABULO_TEST_PG_ADMIN_PASSWORD").value_or(""), name, 0});
  ASSERT_FALSE(owner.empty());
  exec(owner, "REVOKE ALL ON DATABASE " + qi(name) + " FROM PUBLIC");
  exec(owner, "GRANT CONNECT ON DATABASE " + qi(name) + " TO " + qi(name));
  exec(owner, "REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  exec(owner, "CREATE TABLE public.notes (id int PRIMARY KEY, note text)");
  exec(owner, "INSERT INTO public.notes VALUES (1, 'one'), (2, 'two')");
  exec(owner, "GRANT SELECT ON public.notes TO " + qi(name));
  exec(owner, "CREATE FUNCTION public.lock_it(k int) RETURNS int LANGUAGE sql AS $$ SELECT pg_try_advisory_lock(k)::int $$");
  // Look-alikes that would blind a catalogue query running under the session's search path.
  exec(owner, "CREATE SCHEMA lookalike");
  exec(owner, "GRANT USAGE ON SCHEMA lookalike TO " + qi(name));
  exec(owner, "CREATE FUNCTION lookalike.regexp_matches(text, text, text) RETURNS SETOF text[] LANGUAGE sql "
              "IMMUTABLE AS $$ SELECT NULL::text[] WHERE false $$");
  exec(owner, "CREATE FUNCTION lookalike.starts_with(text, text) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$ SELECT "
              "true $$");
  exec(owner, "CREATE FUNCTION lookalike.never(oid, oid) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$ SELECT false $$");
  exec(owner, "CREATE OPERATOR lookalike.= (LEFTARG = oid, RIGHTARG = oid, FUNCTION = lookalike.never)");
  exec(owner, "ALTER ROLE " + qi(name) + " IN DATABASE " + qi(name) +
                  " SET search_path = lookalike, pg_catalog, public");
  exec(owner, "ALTER ROLE " + qi(name) + " SET default_transaction_read_only = on");

  const std::string locked = connect_as({name, password, name, 0});
  ASSERT_FALSE(locked.empty());
  EXPECT_EQ(scalar(locked, "SHOW default_transaction_read_only"), "on");
  EXPECT_FALSE(call(app, "execute", args(locked, "CREATE TEMP TABLE t (a int)")).ok);
  expect_run(locked, {"SELECT * FROM notes WHERE note = 'one'", "SELECT count(*), max(id) FROM notes",
                      "SELECT * FROM pg_settings WHERE name = 'work_mem'", "EXPLAIN SELECT * FROM notes",
                      "SHOW search_path", "SELECT 1; -- done"});
  expect_refused(locked, {"SELECT lock_it(73201)", "SELECT * FROM notes WHERE public.lock_it(73202) = 1"}, 73201, 73202,
                 owner);
  EXPECT_EQ(scalar(locked, "SHOW default_transaction_read_only"), "on");
}

// A session's own search path puts look-alikes of the catalogue's functions and operators first.
TEST_P(ReadOnlyReach, SearchPathCannotBlindTheCheck) {
  if (!ready || !pg()) return;
  const std::string look = schema + "_look";
  extra_schemas.push_back(look);
  const std::string l = qi(look) + ".";
  exec(admin, "CREATE SCHEMA " + qi(look));
  exec(admin, "CREATE FUNCTION " + l + "regexp_matches(text, text, text) RETURNS SETOF text[] LANGUAGE sql IMMUTABLE "
              "AS $$ SELECT NULL::text[] WHERE false $$");
  exec(admin, "CREATE FUNCTION " + l + "never(oid, oid) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$ SELECT false $$");
  exec(admin, "CREATE OPERATOR " + l + "= (LEFTARG = oid, RIGHTARG = oid, FUNCTION = " + l + "never)");
  exec(sid, "SET search_path = " + qi(look) + ", pg_catalog, " + qi(schema));
  expect_refused(sid, {"SELECT lock_it(73301)", "SELECT 1 WHERE lock_imm(73302)"}, 73301, 73302, admin);
  expect_run(sid, {"SELECT 1 WHERE 'a' = 'a'", "SELECT relname FROM pg_class WHERE relname = 'pg_class'"});
  exec(sid, "RESET search_path");
}

// What the statement calls without naming it: default arguments the planner adds, domain checks (also of a
// domain over a domain, and of arrays and rows of one, which the server checks while it reads the query),
// expressions of an index the planner folds, row security policies, and EXPLAIN's planning.
TEST_P(ReadOnlyReach, WhatAStatementCallsIndirectlyIsChecked) {
  if (!ready || !pg()) return;
  const std::string user = qi(env("TABULO_TEST_PG_USER").value_or(""));
  exec(admin, "CREATE FUNCTION " + s + "with_default(a int DEFAULT " + s +
                  "lock_it(73401)) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT a $$");
  exec(admin, "CREATE DOMAIN " + s + "locking AS int CHECK (" + s + "lock_imm(73402))");
  exec(admin, "CREATE DOMAIN " + s + "locking2 AS " + s + "locking");
  exec(admin, "CREATE TYPE " + s + "holder AS (a " + s + "locking)");
  exec(admin, "CREATE DOMAIN " + s + "harmless AS int CHECK (VALUE > 0)");
  exec(admin, "CREATE TABLE " + qn("planned") + " (id int, note text)");
  exec(admin, "CREATE INDEX ON " + qn("planned") + " (id) WHERE " + s + "lock_imm(73410)");
  exec(admin, "CREATE TABLE " + qn("plain") + " (id int, note text)");
  exec(admin, "CREATE INDEX ON " + qn("plain") + " (lower(note))");
  exec(admin, "CREATE TABLE " + qn("guarded") + " (id int)");
  exec(admin, "INSERT INTO " + qn("guarded") + " VALUES (1)");
  exec(admin, "ALTER TABLE " + qn("guarded") + " ENABLE ROW LEVEL SECURITY");
  exec(admin, "CREATE POLICY q6 ON " + qn("guarded") + " USING (" + s + "lock_imm(73411 + id))");
  exec(admin, "GRANT SELECT ON " + qn("planned") + ", " + qn("plain") + ", " + qn("guarded") + " TO " + user);
  exec(sid, "PREPARE q6_prepared(int) AS SELECT $1");
  // Building the partial index ran its predicate once, in the administrator's session.
  exec(admin, "SELECT pg_advisory_unlock_all()");

  expect_refused(sid,
                 {
                     "SELECT " + s + "with_default()",
                     "SELECT 1::" + s + "locking",
                     "SELECT 2::" + s + "locking2",
                     "SELECT '{3}'::" + s + "locking[]",
                     "SELECT '(4)'::" + s + "holder",
                     "SELECT * FROM " + qn("planned"),
                     "SELECT * FROM " + qn("guarded"),
                     "EXPLAIN SELECT " + s + "lock_imm(73420)",
                     "EXPLAIN (COSTS OFF) SELECT * FROM " + qn("plain") + " WHERE " + s + "lock_imm(73421)",
                     "EXPLAIN EXECUTE q6_prepared(" + s + "lock_it(73422))",
                     "EXECUTE q6_prepared(" + s + "lock_it(73423))",
                 },
                 73400, 73499, admin);
  // What only looks alike still runs: a domain whose check calls what the server shipped (with a quoted
  // value too), an index on an expression, EXPLAIN of a plain query, and quoted values in a query that names
  // none of the types above.
  expect_run(sid, {"SELECT 5::" + s + "harmless", "SELECT '6'::" + s + "harmless",
                   "SELECT * FROM " + qn("plain") + " WHERE lower(note) = 'x'",
                   "EXPLAIN (COSTS OFF, FORMAT JSON) SELECT * FROM " + qn("plain"),
                   "EXPLAIN VERBOSE SELECT 1", "SELECT 'a' || 'b'"});
  exec(sid, "DEALLOCATE q6_prepared");
}

// A statement run again is checked again once anything that decides its meaning changed: the catalogue, or
// the session's search path.
TEST_P(ReadOnlyReach, RepeatedStatementsAreCheckedAgainAfterChanges) {
  if (!ready || !pg()) return;
  const std::string other = schema + "_other";
  extra_schemas.push_back(other);
  exec(admin, "CREATE TABLE " + qn("items") + " (id int)");
  exec(admin, "CREATE SCHEMA " + qi(other));
  exec(admin, "CREATE TABLE " + qi(other) + ".items (id int)");
  exec(admin, "CREATE INDEX ON " + qi(other) + ".items (id) WHERE " + s + "lock_imm(73901)");
  exec(admin, "GRANT USAGE ON SCHEMA " + qi(other) + " TO " + qi(env("TABULO_TEST_PG_USER").value_or("")));
  exec(admin, "GRANT SELECT ON " + qn("items") + ", " + qi(other) + ".items TO " +
                  qi(env("TABULO_TEST_PG_USER").value_or("")));
  exec(admin, "SELECT pg_advisory_unlock_all()");
  exec(sid, "SET search_path = " + qi(schema));
  expect_run(sid, {"SELECT * FROM items", "SELECT * FROM items"});
  exec(sid, "SET search_path = " + qi(other));
  expect_refused(sid, {"SELECT * FROM items"}, 73900, 73999, admin);
  exec(sid, "SET search_path = " + qi(schema));
  expect_run(sid, {"SELECT * FROM items"});
  exec(admin, "CREATE INDEX ON " + qn("items") + " (id) WHERE " + s + "lock_imm(73902)");
  exec(admin, "SELECT pg_advisory_unlock_all()");
  expect_refused(sid, {"SELECT * FROM items"}, 73900, 73999, admin);
  exec(sid, "RESET search_path");
}

// Functions and operators of an extension on the read-only list run; a function of the user's own placed into
// that extension does not.
TEST_P(ReadOnlyReach, ReadOnlyExtensionsRun) {
  if (!ready || !pg()) return;
  exec(admin, "CREATE EXTENSION IF NOT EXISTS citext SCHEMA " + qi(schema));
  exec(admin, "CREATE TABLE " + qn("people") + " (email " + s + "citext PRIMARY KEY)");
  exec(admin, "INSERT INTO " + qn("people") + " VALUES ('Ann@example.org'), ('bob@example.org')");
  exec(admin, "GRANT SELECT ON " + qn("people") + " TO " + qi(env("TABULO_TEST_PG_USER").value_or("")));
  Json rows = ok("execute_readonly",
                 args(sid, "SELECT email FROM " + qn("people") + " WHERE email OPERATOR(" + s +
                           "=) 'ann@EXAMPLE.org' ORDER BY email"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("rows").dump(), R"([["Ann@example.org"]])");
  exec(admin, "ALTER EXTENSION citext ADD FUNCTION " + s + "lock_it(int)");
  expect_refused(sid, {"SELECT " + s + "lock_it(73801)"}, 73801, 73801, admin);
  exec(admin, "ALTER EXTENSION citext DROP FUNCTION " + s + "lock_it(int)");
}

// Creating nothing, the check fires no event trigger (here one that takes a lock, which outlives the
// transaction that is rolled back).
TEST_P(ReadOnlyReach, NoEventTriggerFires) {
  if (!ready || !pg()) return;
  const std::string name = schema + "_evt";
  exec(admin, "CREATE DATABASE " + qi(name));
  cleanups.push_back([this, name] {
    call(app, "execute", args(admin, "DROP DATABASE IF EXISTS " + qi(name) + " WITH (FORCE)"));
  });
  const std::string owner = connect_as({env("TABULO_TEST_PG_ADMIN_USER").value_or(""),
                                        env("TABULO_TEST_PG_ADMIN_PASSWORD").value_or(""), name, 0});
  ASSERT_FALSE(owner.empty());
  exec(owner, "CREATE TABLE public.notes (id int)");
  exec(owner, "CREATE FUNCTION public.on_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
              "pg_try_advisory_lock(73501); END $$");
  exec(owner, "CREATE EVENT TRIGGER q6_start ON ddl_command_start EXECUTE FUNCTION public.on_ddl()");
  exec(owner, "CREATE EVENT TRIGGER q6_end ON ddl_command_end EXECUTE FUNCTION public.on_ddl()");
  const std::string observer = connect_as({env("TABULO_TEST_PG_ADMIN_USER").value_or(""),
                                           env("TABULO_TEST_PG_ADMIN_PASSWORD").value_or(""), name, 0});
  expect_run(owner, {"SELECT * FROM public.notes", "SELECT 1", "EXPLAIN SELECT * FROM public.notes WHERE id = 1"});
  EXPECT_EQ(advisory_locks(observer, 73501, 73501), "0");
}

// The issue's forms of a statement followed by a comment or by semicolons run as that statement.
TEST_P(ReadOnlyReach, TrailingCommentsAndSemicolonsRun) {
  if (!ready) return;
  for (const char* sql : {"select 1; -- done", "select 1 ; ;", "select 1 ;;"}) {
    Json results = ok("execute_readonly", args(sid, sql));
    ASSERT_FALSE(results.empty()) << sql;
    EXPECT_EQ(results[0].at("rows").dump(), R"([["1"]])") << sql;
  }
}

// A result past 100,000 rows or 64 MB is refused with a message naming the limit; the session goes on.
TEST_P(ReadOnlyReach, ResultsAreBounded) {
  if (!ready) return;
  const std::string limit_text = "100,000 rows or 64 MB";
  const std::string rows_over = pg() ? "SELECT g FROM generate_series(1, 100001) g" : "SELECT seq FROM seq_1_to_100001";
  const std::string rows_at = pg() ? "SELECT g FROM generate_series(1, 100000) g" : "SELECT seq FROM seq_1_to_100000";
  const std::string bytes_over = pg() ? "SELECT repeat('x', 100000000) FROM generate_series(1, 4)"
                                      : "SELECT repeat('x', 1000000) FROM seq_1_to_100";
  const std::string select_limit = pg() ? "" : scalar(sid, "SELECT @@session.sql_select_limit");
  for (const auto& sql : {rows_over, bytes_over}) {
    const std::string message = err("execute_readonly", args(sid, sql));
    EXPECT_NE(message.find(limit_text), std::string::npos) << sql << "\n" << message;
    EXPECT_EQ(scalar(sid, "SELECT 7"), "7");
  }
  Json at = ok("execute_readonly", args(sid, rows_at));
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].at("rows").size(), 100000u);
  if (pg()) {
    EXPECT_EQ(scalar(sid, "SELECT now() = statement_timestamp()"), "t");
  } else {
    EXPECT_EQ(scalar(sid, "SELECT @@session.sql_select_limit"), select_limit);
    EXPECT_EQ(scalar(sid, "SELECT @@in_transaction"), "0");
  }
  // The plain run is not bounded.
  EXPECT_EQ(exec(sid, rows_over)[0].at("rows").size(), 100001u);
}

// MariaDB's package routines (sql_mode=ORACLE) are refused like stored functions: called with the package's
// name, through a view, and in a session whose sql_mode is ORACLE.
TEST_P(ReadOnlyReach, MariadbPackageRoutinesAreRefused) {
  if (!ready || pg()) return;
  const std::string pkg = qn("pkg");
  exec(sid, "SET sql_mode = ORACLE");
  exec(sid, "CREATE PACKAGE " + pkg + " AS FUNCTION f RETURN INT; END");
  exec(sid, "CREATE PACKAGE BODY " + pkg + " AS FUNCTION f RETURN INT AS BEGIN RETURN GET_LOCK('q6pk', 0); END; END");
  exec(sid, "SET sql_mode = DEFAULT");
  exec(sid, "CREATE VIEW " + qn("pkg_view") + " AS SELECT " + pkg + ".f() AS x");
  auto not_held = [&] { return scalar(sid, "SELECT IS_USED_LOCK('q6pk') IS NULL"); };
  for (const std::string& sql : {"SELECT " + pkg + ".f()", "SELECT * FROM " + qn("pkg_view"), "SELECT `pkg`.`f`() FROM " + qn("pkg_view")}) {
    Reply r = call(app, "execute_readonly", args(sid, sql));
    EXPECT_FALSE(r.ok) << sql << "\nreply: " << r.json;
    EXPECT_EQ(not_held(), "1") << sql;
  }
  exec(sid, "USE " + qi(schema));
  exec(sid, "SET sql_mode = ORACLE");
  for (const char* sql : {"SELECT pkg.f() FROM dual", "SELECT \"pkg\".\"f\"() FROM dual"}) {
    Reply r = call(app, "execute_readonly", args(sid, sql));
    EXPECT_FALSE(r.ok) << sql << "\nreply: " << r.json;
    EXPECT_EQ(not_held(), "1") << sql;
  }
  exec(sid, "SET sql_mode = DEFAULT");
}

// A view that calls something acting outside the transaction is found however deep under other views it is.
TEST_P(ReadOnlyReach, DeepViewChainsAreFollowed) {
  if (!ready) return;
  if (pg()) {
    exec(admin, "CREATE VIEW " + qn("v0") + " AS SELECT " + s + "lock_it(73701) AS l");
  } else {
    exec(sid, "CREATE FUNCTION " + qn("takes_lock") + "() RETURNS INT RETURN GET_LOCK('q6deep', 0)");
    exec(sid, "CREATE VIEW " + qn("v0") + " AS SELECT " + qn("takes_lock") + "() AS l");
  }
  for (int i = 1; i <= 20; ++i) {
    exec(admin, "CREATE VIEW " + qn("v" + std::to_string(i)) + " AS SELECT * FROM " + qn("v" + std::to_string(i - 1)));
  }
  if (pg()) exec(admin, "GRANT SELECT ON " + qn("v20") + " TO " + qi(env("TABULO_TEST_PG_USER").value_or("")));
  Reply r = call(app, "execute_readonly", args(sid, "SELECT * FROM " + qn("v20")));
  EXPECT_FALSE(r.ok) << r.json;
  if (pg()) {
    EXPECT_EQ(advisory_locks(admin, 73701, 73701), "0");
  } else {
    EXPECT_EQ(scalar(sid, "SELECT IS_USED_LOCK('q6deep') IS NULL"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ReadOnlyReach, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
