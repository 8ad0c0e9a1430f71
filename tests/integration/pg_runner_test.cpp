// The PostgreSQL connection and runner against the real server: result shapes, type names, errors, COPY,
// ended connections, TLS modes and connect failures.

#include <gtest/gtest.h>

#include <chrono>

#include "db/pg/pg_client.h"
#include "db/tls_roots.h"
#include "support/db_env.h"

namespace tabulo {
namespace {

using test::pg_password;
using test::pg_profile;

// A failed connect throws rather than returning a result, so callers can use the client at once
// and the test fails with the server's text. The client is moved out of the result, which makes
// the caller its sole owner.
PgClient connect_pg(ConnectionConfig profile = pg_profile()) {
  auto c = pg_connect(profile, pg_password());
  if (!c.ok()) throw std::runtime_error("connect failed: " + c.error());
  return std::move(c).value();
}

// Gives one result per statement in the text. An error throws with the SQL in front, so a failing
// preparation step names itself; statements expected to fail go through run_error instead.
std::vector<QueryResult> run(PgClient& c, const std::string& sql) {
  auto r = pg_execute(c, sql);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.error());
  return std::move(r).value();
}

// Success comes back as "<ok>", which equals none of the expected error texts, so a statement that
// wrongly succeeds shows up as a plain mismatch.
std::string run_error(PgClient& c, const std::string& sql) {
  auto r = pg_execute(c, sql);
  return r.ok() ? "<ok>" : r.error();
}

std::vector<std::string> type_names(const QueryResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.columns) out.push_back(c.type_name);
  return out;
}

// Each test gets its own connection and its own schema. Because search_path is set on that
// connection, tests can use short table names such as t without meeting each other's tables; a
// second connection would not see them unqualified.
class PgRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    TABULO_REQUIRE_PG();
    client = connect_pg();
    schema = test::unique_name("pgr");
    run(client, "CREATE SCHEMA " + schema + "; SET search_path TO " + schema);
  }
  void TearDown() override {
    // The schema name is still empty if SetUp stopped before choosing one. The outcome of the drop
    // is ignored, so a failed cleanup does not fail the test.
    if (client.is_open() && !schema.empty()) (void)pg_execute(client, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }
  PgClient client;
  std::string schema;
};

TEST_F(PgRunner, ResultShapesPerStatement) {
  run(client,
      "CREATE TYPE mood AS ENUM ('ok','sad'); CREATE TABLE t (id int, name varchar(20), m mood);"
      "INSERT INTO t SELECT g, 'n' || g, 'ok' FROM generate_series(1,5) g");
  struct Case {
    std::string sql;
    std::vector<std::vector<std::string>> columns;  // name, type name
    TextRows rows;
    // Empty when the statement returned columns, otherwise the row count. What decides is the
    // presence of columns, not the kind of statement: INSERT ... RETURNING has none, while SELECT
    // without a column list has one.
    std::optional<std::uint64_t> affected;
  };
  // The cases run in order and build on each other. t2 gets 1, 2, 3 and then 4; deleting x > 2
  // removes two rows, so the SELECT without columns finds two empty rows and reports 2. UPDATE
  // counts all five rows of t although no value changes, as PostgreSQL counts matched rows.
  const std::vector<Case> cases = {
      {"SELECT 1::int4 AS a, 'x'::varchar AS b, NULL::text AS c, '' AS d, ARRAY['p']::text[] AS e",
       {{"a", "int4"}, {"b", "varchar"}, {"c", "text"}, {"d", "text"}, {"e", "_text"}},
       {{"1", "x", std::nullopt, "", "{p}"}},
       std::nullopt},
      {"SELECT m, m AS m2 FROM t WHERE id = 1", {{"m", "mood"}, {"m2", "mood"}}, {{"ok", "ok"}}, std::nullopt},
      {"SELECT id FROM t WHERE false", {{"id", "int4"}}, {}, std::nullopt},
      {"SELECT '2024-01-02 03:04:05.5+00'::timestamptz AT TIME ZONE 'UTC' AS ts, 1.50::numeric(5,2) AS n",
       {{"ts", "timestamp"}, {"n", "numeric"}},
       {{"2024-01-02 03:04:05.5", "1.50"}},
       std::nullopt},
      {"UPDATE t SET name = name", {}, {}, 5},
      {"CREATE TABLE t2 (x int)", {}, {}, 0},
      {"INSERT INTO t2 VALUES (1), (2), (3)", {}, {}, 3},
      {"INSERT INTO t2 VALUES (4) RETURNING x", {{"x", "int4"}}, {{"4"}}, std::nullopt},
      {"DELETE FROM t2 WHERE x > 2", {}, {}, 2},
      {"SELECT FROM t2", {}, {{}, {}}, 2},
      {"", {}, {}, 0},
      {"  -- only a comment", {}, {}, 0},
      {"SET work_mem = '8MB'", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto results = run(client, c.sql);
    // Even an empty text or a lone comment must give exactly one set. This has to stop the test on
    // failure, since the next line reads the first element.
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    std::vector<std::vector<std::string>> cols;
    for (const auto& col : r.columns) cols.push_back({col.name, col.type_name});
    EXPECT_EQ(cols, c.columns);
    EXPECT_EQ(r.rows.to_vectors(), c.rows);
    EXPECT_EQ(r.affected, c.affected);
    EXPECT_GE(r.elapsed_ms, 0.0);
  }
}

TEST_F(PgRunner, SeveralStatementsGiveSeveralSetsWithoutTypeNamesAndOneElapsedTime) {
  auto results = run(client, "SELECT 1 AS a; CREATE TABLE x (i int); SELECT 'b' AS b, 2 AS c");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].rows.to_vectors(), (TextRows{{"1"}}));
  EXPECT_EQ(results[1].affected, 0u);
  EXPECT_EQ(results[2].columns.size(), 2u);
  for (const auto& r : results) {
    // Type names are filled in only for a text with a single statement, as the cases of the
    // previous test show; here they stay empty, even for built-in types.
    for (const auto& c : r.columns) EXPECT_EQ(c.type_name, "");
    // The sets share one measured time for the whole text, so exact equality of the floating-point
    // values is intended.
    EXPECT_EQ(r.elapsed_ms, results[0].elapsed_ms);
  }
}

TEST_F(PgRunner, ServerErrorsKeepMessageDetailAndHint) {
  EXPECT_EQ(run_error(client,
                      "DO $$BEGIN RAISE EXCEPTION 'bad thing' USING DETAIL = 'the detail', HINT = 'the hint'; END$$"),
            "ERROR: bad thing\nDETAIL: the detail\nHINT: the hint");
  // An empty detail still gets its line, while the absent hint gets none: what counts is whether
  // the server sent the field, not whether it has content.
  EXPECT_EQ(run_error(client, "DO $$BEGIN RAISE EXCEPTION 'plain' USING DETAIL = ''; END$$"), "ERROR: plain\nDETAIL: ");
  EXPECT_EQ(run_error(client, "SELECT * FROM missing_table"), "ERROR: relation \"missing_table\" does not exist");
}

TEST_F(PgRunner, AFailingSecondStatementUndoesTheFirstAndReturnsOnlyTheError) {
  run(client, "CREATE TABLE t (id int)");
  // PostgreSQL runs a text of several statements as one implicit transaction, so the division
  // error also takes back the insert and the count below is 0. The first statement's result is not
  // handed out either.
  EXPECT_EQ(run_error(client, "INSERT INTO t VALUES (1); SELECT 1/0"), "ERROR: division by zero");
  EXPECT_EQ(run(client, "SELECT count(*) FROM t")[0].rows.to_vectors(), (TextRows{{"0"}}));
}

TEST_F(PgRunner, HiddenWorkNeverDisturbsAnOpenTransaction) {
  // A multi-statement text and a statement returning a type unknown to the client both run inside a
  // transaction the user opened; the transaction must stay usable and commit everything.
  run(client,
      "CREATE TYPE colour AS ENUM ('red'); CREATE TYPE pair AS (a int, b text); CREATE DOMAIN positive AS int "
      "CHECK (VALUE > 0); CREATE TABLE t (id int, c colour, p pair, n positive)");
  run(client, "BEGIN");
  run(client, "INSERT INTO t VALUES (1, 'red', (1, 'x'), 5)");
  // Were this text wrapped in a BEGIN and COMMIT of its own, that COMMIT would end the user's
  // transaction here.
  run(client, "SELECT 1; SELECT 2");
  // User-defined types are named inside the transaction too (a domain's values arrive as its base type).
  auto typed = run(client, "SELECT c, p, n, ARRAY[c] AS cs FROM t");
  EXPECT_EQ(typed[0].rows.to_vectors(), (TextRows{{"red", "(1,x)", "5", "{red}"}}));
  // An array type is named after its element type with a leading underscore, hence _colour for
  // ARRAY[c].
  EXPECT_EQ(type_names(typed[0]), (std::vector<std::string>{"colour", "pair", "int4", "_colour"}));
  // This insert succeeds only if the type lookup did not leave the transaction aborted. The NULL
  // for n passes the domain's check, because NULL > 0 is not false.
  run(client, "INSERT INTO t VALUES (2, 'red', NULL, NULL)");
  run(client, "COMMIT");
  // COMMIT on an aborted transaction acts as a rollback without an error, so the count of 2 is
  // what proves that both inserts were kept.
  EXPECT_EQ(run(client, "SELECT count(*) FROM t")[0].rows.to_vectors(), (TextRows{{"2"}}));
  EXPECT_EQ(type_names(run(client, "SELECT c FROM t LIMIT 1")[0]), std::vector<std::string>{"colour"});

  // The lookup's savepoint is gone once the names are read: the transaction holds only what the user made.
  run(client, "CREATE TYPE mood AS ENUM ('calm')");
  run(client, "BEGIN");
  // The type was created just now, so this client cannot have met its name before and has to look
  // it up inside the open transaction.
  EXPECT_EQ(type_names(run(client, "SELECT 'calm'::mood AS v")[0]), std::vector<std::string>{"mood"});
  EXPECT_EQ(run_error(client, "RELEASE SAVEPOINT tabulo_type_names"),
            "ERROR: savepoint \"tabulo_type_names\" does not exist");
  // The failed RELEASE has aborted the transaction. Without this ROLLBACK the server would refuse
  // the DROP SCHEMA in TearDown.
  run(client, "ROLLBACK");
}

TEST_F(PgRunner, CopyIsRefusedAndTheConnectionStaysUsable) {
  run(client, "CREATE TABLE t (id int); INSERT INTO t SELECT generate_series(1, 1000)");
  // The server has 1000 rows to send for this COPY. The SELECT that follows gets its own answer
  // only if none of that data is left waiting on the connection.
  EXPECT_EQ(run_error(client, "COPY t TO STDOUT"), "unexpected message from server");
  EXPECT_EQ(run(client, "SELECT 1 AS one")[0].rows.to_vectors(), (TextRows{{"1"}}));
  // In this direction the server waits for data from the client. The unchanged count of 1000 shows
  // that the COPY was ended and added nothing.
  EXPECT_EQ(run_error(client, "COPY t FROM STDIN"), "unexpected message from server");
  EXPECT_EQ(run(client, "SELECT count(*) FROM t")[0].rows.to_vectors(), (TextRows{{"1000"}}));
}

TEST_F(PgRunner, RowsOfTheLastSetArePaddedToSixteenCells) {
  auto version = pg_query_rows(client, "SHOW server_version");
  ASSERT_TRUE(version.ok()) << version.error();
  ASSERT_EQ(version->size(), 1u);
  // The query has one column, so cell 0 holds the value and cells 1 to 15 are nulls added as
  // padding.
  EXPECT_EQ((*version)[0].size(), 16u);
  EXPECT_TRUE((*version)[0][0].has_value());
  EXPECT_FALSE((*version)[0][15].has_value());
  run(client, "CREATE TABLE t (id int); INSERT INTO t VALUES (1)");
  // Only the last set counts: the row of SELECT 1 is dropped and the UPDATE has no rows, so the
  // answer is empty.
  auto none = pg_query_rows(client, "SELECT 1; UPDATE t SET id = 2");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // The lambda is called on the spot and lists 0 to 19, giving 20 columns. Sixteen is a minimum
  // width, so wider rows keep all their cells.
  auto wide = pg_query_rows(client, "SELECT " + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += (i ? ", " : "") + std::to_string(i);
    return s;
  }());
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ((*wide)[0].size(), 20u);
}

TEST_F(PgRunner, TextWithANulByteIsRefusedInsteadOfCut) {
  run(client, "CREATE TABLE t (id int); INSERT INTO t VALUES (1)");
  // The length is passed explicitly because a string built from the pointer alone would end at the
  // NUL. Cut there, the statement would read DELETE FROM t and empty the table, which the count
  // below rules out.
  EXPECT_EQ(run_error(client, std::string("DELETE FROM t\0 WHERE id = 2", 28)),
            "error encoding message to server: string contains embedded null");
  EXPECT_EQ(run(client, "SELECT count(*) FROM t")[0].rows.to_vectors(), (TextRows{{"1"}}));
}

TEST_F(PgRunner, NoticesAreDroppedAndApplicationNameIsTabulo) {
  auto r = run(client, "DO $$BEGIN RAISE NOTICE 'hello'; END$$; SELECT current_setting('application_name')");
  // The last set is the one of the SELECT, whatever the DO block before it produced.
  EXPECT_EQ(r.back().rows.to_vectors(), (TextRows{{"Tabulo"}}));
}

TEST(PgConnection, EndedConnectionReportsConnectionClosed) {
  TABULO_REQUIRE_PG();
  PgClient victim = connect_pg();
  PgClient admin = connect_pg();
  // The pid is copied into a string of its own, since the result it is read from is a temporary
  // that ends with this line.
  const std::string pid(*run(victim, "SELECT pg_backend_pid()")[0].rows[0][0]);
  run(admin, "SELECT pg_terminate_backend(" + pid + ")");
  // pg_terminate_backend only signals the process, so the test polls until the backend has left
  // the activity list before using the victim again.
  ASSERT_TRUE(test::eventually([&] {
    return run(admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid)[0].rows[0][0] == "0";
  }));
  EXPECT_EQ(run_error(victim, "SELECT 1"), "connection closed");
  // The first attempt meets the end of the connection, the second starts on one already known to
  // be closed; both must give the same text.
  EXPECT_EQ(run_error(victim, "SELECT 1"), "connection closed");
  EXPECT_EQ(pg_execute_discard(victim, "SELECT 1").error(), "connection closed");
}

TEST(PgConnection, ServerGoingAwayMidStatementGivesAnErrorNotACrash) {
  TABULO_REQUIRE_PG();
  test::CuttableProxy proxy(pg_profile().port);
  auto profile = pg_profile(SslMode::Disable);
  profile.port = proxy.port();
  PgClient c = connect_pg(profile);
  // The cut comes after 300 ms, well within the five seconds of pg_sleep, so it falls while the
  // client is waiting for the result.
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    proxy.cut();
  });
  const std::string error = run_error(c, "SELECT pg_sleep(5)");
  // Joined before the checks because the thread uses the proxy by reference, and destroying a
  // thread that is still joinable terminates the program.
  cutter.join();
  EXPECT_EQ(error, "connection closed");
  EXPECT_EQ(run_error(c, "SELECT 1"), "connection closed");
}

struct TlsCase {
  SslMode mode;
  bool plain_server;
  // False selects the system's root certificates instead of the test CA.
  bool trust_test_ca;
  std::string expect;  // "tls", "plain", or the start of the error
};

TEST(PgConnection, EveryTlsModeAgainstTlsOnAndOff) {
  TABULO_REQUIRE_PG();
  const std::string ca = *test::env("TABULO_TEST_CA_CERT");
  // Prefer falls back to an unencrypted connection when the server has no TLS, whereas Require and
  // VerifyFull fail. Require succeeds with the system roots where VerifyFull is refused, so it
  // encrypts without checking who issued the certificate.
  const std::vector<TlsCase> cases = {
      {SslMode::Disable, false, false, "plain"},
      {SslMode::Prefer, false, false, "tls"},
      {SslMode::Require, false, false, "tls"},
      {SslMode::VerifyFull, false, true, "tls"},
      {SslMode::VerifyFull, false, false, "error performing TLS handshake: "},
      {SslMode::Disable, true, false, "plain"},
      {SslMode::Prefer, true, false, "plain"},
      {SslMode::Require, true, false, "error performing TLS handshake: server does not support TLS"},
      {SslMode::VerifyFull, true, true, "error performing TLS handshake: server does not support TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plain_server ? "plain server, mode " : "TLS server, mode ") +
                 std::to_string(static_cast<int>(c.mode)));
    // The roots are a global setting, not part of the profile, so they are set anew for each case
    // before connecting.
    set_trusted_roots_file_for_tests(c.trust_test_ca ? ca : std::string(kSystemRootsFile));
    auto conn = pg_connect(pg_profile(c.mode, c.plain_server), pg_password());
    if (c.expect == "tls" || c.expect == "plain") {
      ASSERT_TRUE(conn.ok()) << conn.error();
      // The server is asked whether this very connection is encrypted, so a silent fallback to
      // plain cannot pass as TLS.
      auto r = run(conn.value(), "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
      EXPECT_EQ(*r[0].rows[0][0], c.expect == "tls" ? "true" : "false");
    } else {
      ASSERT_FALSE(conn.ok());
      // Only the start is compared, since the rest of a handshake error may be the TLS library's
      // own wording.
      EXPECT_EQ(conn.error().substr(0, c.expect.size()), c.expect) << conn.error();
    }
  }
  set_trusted_roots_file_for_tests("");
}

TEST(PgConnection, VerifyFullChecksTheNameGivenForTls) {
  TABULO_REQUIRE_PG();
  set_trusted_roots_file_for_tests(*test::env("TABULO_TEST_CA_CERT"));
  // The TCP connection goes to 127.0.0.1 while the certificate is checked against the given name, as for
  // a server behind an SSH tunnel.
  auto good = pg_connect(pg_profile(SslMode::VerifyFull), pg_password(), "localhost");
  EXPECT_TRUE(good.ok()) << good.error();
  // Server, roots and mode are the same as in the good case, so only the name can cause the
  // refusal. The error must also mention that name.
  auto bad = pg_connect(pg_profile(SslMode::VerifyFull), pg_password(), "db.example.invalid");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("error performing TLS handshake: ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("db.example.invalid"), std::string::npos) << bad.error();
  set_trusted_roots_file_for_tests("");
}

TEST(PgConnection, ConnectFailuresHaveTheirTexts) {
  TABULO_REQUIRE_PG();
  auto wrong = pg_connect(pg_profile(), std::string("not-the-password"));
  ASSERT_FALSE(wrong.ok());
  // PostgreSQL reports a failed login with severity FATAL, yet the text starts with ERROR like
  // that of a failed statement.
  EXPECT_EQ(wrong.error(), "ERROR: password authentication failed for user \"" + *test::env("TABULO_TEST_PG_USER") + "\"");

  auto none = pg_connect(pg_profile(), std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "invalid configuration: password missing");
  // An empty password is treated like an absent one and gives the same text.
  auto empty = pg_connect(pg_profile(), std::string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "invalid configuration: password missing");

  auto profile = pg_profile();
  // The .invalid domain is reserved and does not resolve. The resolver's message differs between
  // systems, so only the prefix is checked.
  profile.host = "nonexistent.invalid";
  auto unresolved = pg_connect(profile, pg_password());
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().rfind("error connecting to server: ", 0), 0u) << unresolved.error();
}

TEST(PgConnection, RefusedAndHangingServers) {
  TABULO_REQUIRE_PG();
  // The listener is destroyed at the end of the inner block, which leaves a port number that was
  // just in use and now has nobody listening.
  std::uint16_t free_port;
  { test::HangingListener s; free_port = s.port(); }
  auto profile = pg_profile(SslMode::Disable);
  profile.port = free_port;
  auto refused = pg_connect(profile, pg_password());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error connecting to server: Connection refused");

  // This listener stays alive during the attempt, so the connection is not refused and has to run
  // into the time limit.
  test::HangingListener silent;
  profile.port = silent.port();
  const auto start = std::chrono::steady_clock::now();
  auto hung = pg_connect(profile, pg_password());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "error connecting to server: connection timed out");
  // The lower bound shows that the client really waited rather than failing early, the upper one
  // that the wait is limited.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LE(took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace tabulo
