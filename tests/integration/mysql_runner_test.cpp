// The MySQL connection and runner against the real MariaDB server: result shapes, type names, value text,
// errors, TLS modes, the connect limit and a server that goes away.

#include <gtest/gtest.h>

#include <chrono>

#include "db/mysql/mysql_client.h"
#include "db/tls_roots.h"
#include "support/db_env.h"

namespace tabulo {
namespace {

using test::my_password;
using test::my_profile;

// Exercises connecting, running statements and turning values into text, from a live server down
// to single typed values. Most tests go through connect_my and run, which throw on failure, or
// run_error, which returns the error text for comparison. The MyRunner tests each work in a
// database of their own; the connection tests vary TLS mode, port and trusted roots, or put a
// silent listener or a proxy in the server's place. Connects get a limit of ten seconds from the
// call, except where the time limit itself is tested.
auto deadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

// Throws instead of returning a failed result, so the test ends with the error text before a
// client that never connected can be used.
MysqlClient connect_my(ConnectionConfig profile = my_profile()) {
  auto c = mysql_connect(profile, my_password(), deadline());
  if (!c.ok()) throw std::runtime_error("connect failed: " + c.error());
  return std::move(c).value();
}

std::vector<QueryResult> run(MysqlClient& c, const std::string& sql) {
  auto r = mysql_execute(c, sql);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.error());
  return std::move(r).value();
}

// A statement that succeeds gives "<ok>", which matches no expected error text, so an unexpected
// success fails the comparison.
std::string run_error(MysqlClient& c, const std::string& sql) {
  auto r = mysql_execute(c, sql);
  return r.ok() ? "<ok>" : r.error();
}

// Every test gets a new database as its default, so they can all use table names such as t without
// meeting each other's tables.
class MyRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    TABULO_REQUIRE_MY();
    client = connect_my();
    db = test::unique_name("myr");
    run(client, "CREATE DATABASE `" + db + "` CHARACTER SET utf8mb4; USE `" + db + "`");
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when the client may be unconnected or
    // the name still empty; then there is nothing to drop.
    if (client.raw() != nullptr && !db.empty()) (void)mysql_execute(client, "DROP DATABASE IF EXISTS `" + db + "`");
  }
  MysqlClient client;
  std::string db;
};

TEST_F(MyRunner, ResultShapesPerStatement) {
  run(client,
      "CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20), b BLOB, d DECIMAL(6,2), ts DATETIME(6), j JSON);"
      "INSERT INTO t VALUES (1, 'one', x'FF41', 1.50, '2024-01-02 03:04:05.000006', '{\"a\":1}'),"
      "(2, '', NULL, NULL, NULL, NULL)");
  struct Case {
    std::string sql;
    std::vector<std::vector<std::string>> columns;
    TextRows rows;
    std::optional<std::uint64_t> affected;
  };
  // The cases run in order on the same two rows, so the SELECT has to come before the UPDATE and
  // DELETE. A result set has no affected count, even when it is empty, and keeps its columns;
  // other statements have a count and no columns. Setting name to itself affects 0 rows, because
  // only changed rows are counted.
  const std::vector<Case> cases = {
      {"SELECT id AS ident, name, b, d, ts FROM t ORDER BY id",
       {{"ident", "LONG"}, {"name", "VAR_STRING"}, {"b", "BLOB"}, {"d", "NEWDECIMAL"}, {"ts", "DATETIME"}},
       {{"1", "one", "0xFF41", "1.50", "2024-01-02 03:04:05.000006"},
        {"2", "", std::nullopt, std::nullopt, std::nullopt}},
       std::nullopt},
      {"SELECT id FROM t WHERE id > 5", {{"id", "LONG"}}, {}, std::nullopt},
      {"SELECT 1.5e0 AS f, NULL AS n, 9000000000 AS u", {{"f", "DOUBLE"}, {"n", "NULL"}, {"u", "LONGLONG"}},
       {{"1.5", std::nullopt, "9000000000"}}, std::nullopt},
      {"UPDATE t SET name = name WHERE id = 1", {}, {}, 0},
      {"UPDATE t SET name = 'uno' WHERE id = 1", {}, {}, 1},
      {"SET @x = 1", {}, {}, 0},
      {"DELETE FROM t WHERE id = 2", {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto results = run(client, c.sql);
    ASSERT_EQ(results.size(), 1u);
    std::vector<std::vector<std::string>> cols;
    for (const auto& col : results[0].columns) cols.push_back({col.name, col.type_name});
    EXPECT_EQ(cols, c.columns);
    EXPECT_EQ(results[0].rows.to_vectors(), c.rows);
    EXPECT_EQ(results[0].affected, c.affected);
  }
}

TEST_F(MyRunner, SeveralStatementsAndProcedureCalls) {
  run(client, "CREATE TABLE t (id INT)");
  auto two = run(client, "INSERT INTO t VALUES (1); SELECT 1");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].columns.empty());
  EXPECT_EQ(two[0].affected, 1u);
  EXPECT_EQ(two[1].rows.to_vectors(), (TextRows{{"1"}}));
  EXPECT_EQ(two[1].affected, std::nullopt);
  // Both results carry the same time, so it belongs to the whole text sent and not to one
  // statement.
  EXPECT_EQ(two[0].elapsed_ms, two[1].elapsed_ms);

  run(client, "CREATE PROCEDURE p() BEGIN SELECT id FROM t; END");
  auto call = run(client, "CALL p()");
  // A procedure call gives one result more than its SELECTs: the closing status of the CALL
  // itself, without columns but with an affected count.
  ASSERT_EQ(call.size(), 2u);
  EXPECT_EQ(call[0].rows.to_vectors(), (TextRows{{"1"}}));
  EXPECT_TRUE(call[1].columns.empty());
  EXPECT_TRUE(call[1].affected.has_value());
}

TEST_F(MyRunner, ErrorsUseTheCommandLineClientForm) {
  EXPECT_EQ(run_error(client, "SELECT * FROM missing_table"),
            "ERROR 1146 (42S02): Table '" + db + ".missing_table' doesn't exist");
  // A failing later statement discards the earlier results but not their effect.
  run(client, "CREATE TABLE t (id INT)");
  // The INSERT has already taken effect when the second statement fails, so the count below finds
  // its row.
  EXPECT_EQ(run_error(client, "INSERT INTO t VALUES (1); SELECT * FROM nope").rfind("ERROR 1146 (42S02): ", 0), 0u);
  EXPECT_EQ(run(client, "SELECT COUNT(*) FROM t")[0].rows.to_vectors(), (TextRows{{"1"}}));
  // The connection stays usable after an error in the middle of several statements.
  EXPECT_EQ(run(client, "SELECT 2")[0].rows.to_vectors(), (TextRows{{"2"}}));
}

// Only the last result set is kept, so "a" comes back and not 1. Rows are filled up to 16 cells,
// which lets callers index the first 16 without a size check; a row of 20 columns keeps all 20.
TEST_F(MyRunner, RowsOfTheLastSetArePadded) {
  auto one = mysql_query_rows(client, "SELECT 1; SELECT 'a'");
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].size(), 16u);
  EXPECT_EQ((*one)[0][0], "a");
  std::string cols;
  for (int i = 0; i < 20; ++i) cols += (i ? "," : "") + std::to_string(i);
  auto wide = mysql_query_rows(client, "SELECT " + cols);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ((*wide)[0].size(), 20u);
  auto none = mysql_query_rows(client, "SET @a = 1");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(MyRunner, LocalInfileIsRefused) {
  run(client, "CREATE TABLE t (line TEXT)");
  const std::string error = run_error(client, "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE t");
  EXPECT_EQ(error.rfind("ERROR ", 0), 0u) << error;
  // The empty table shows that no line was loaded before the error.
  EXPECT_EQ(run(client, "SELECT COUNT(*) FROM t")[0].rows.to_vectors(), (TextRows{{"0"}}));
}

TEST_F(MyRunner, NulBytesInValuesSurviveAsText) {
  auto r = run(client, "SELECT CONVERT(x'00410042' USING utf8mb4) AS v");
  // The length of 4 is needed, as the literal would otherwise end at its first NUL and compare as
  // empty.
  EXPECT_EQ(r[0].rows.to_vectors(), (TextRows{{std::string("\0A\0B", 4)}}));
  EXPECT_EQ(query_results_json(r).find(R"("\u0000A\u0000B")") != std::string::npos, true);
}

// Values without a character set come as "0x" and their hexadecimal digits, BIT values as their number, so
// that no byte is lost on the way to the page; text of every kind (TEXT comes typed BLOB) stays text.
TEST_F(MyRunner, BinaryValuesComeAsHexadecimalText) {
  run(client,
      "CREATE TABLE b (bn BINARY(3), vb VARBINARY(8), bl BLOB, lb LONGBLOB, bt BIT(12), b1 BIT(1), b64 BIT(64), "
      "tx TEXT, vc VARCHAR(8), vcb VARCHAR(8) COLLATE utf8mb4_bin, en ENUM('x', 'y'), eb ENUM('p', 'q') CHARACTER SET binary, "
      "g POINT)");
  run(client,
      "INSERT INTO b VALUES (x'00FF', x'', x'DEADBEEF00FF', x'C3', b'101000000001', b'1', x'FFFFFFFFFFFFFFFF', "
      "'t\xC3\xA9xt', 'v', 'w', 'y', 'q', ST_PointFromText('POINT(1 2)'))");
  // BINARY(3) pads x'00FF' with a zero byte, giving 0x00FF00, and an empty binary value is "0x",
  // which keeps it apart from NULL. The BIT(12) value is 2048 + 512 + 1 = 2561, and 64 set bits
  // need the full unsigned range. The ENUM with the binary character set still comes as its label.
  auto r = run(client, "SELECT *, UNHEX('0aff') AS expr, CAST('a' AS BINARY) AS cast_bin FROM b");
  EXPECT_EQ(r[0].rows.to_vectors(),
            (TextRows{{"0x00FF00", "0x", "0xDEADBEEF00FF", "0xC3", "2561", "1", "18446744073709551615",
                       "t\xC3\xA9xt", "v", "w", "y", "q",
                       "0x000000000101000000000000000000F03F0000000000000040", "0x0AFF", "0x61"}}));
}

TEST(MyConnection, EveryTlsModeAgainstTlsOnAndOff) {
  TABULO_REQUIRE_MY();
  const std::string ca = *test::env("TABULO_TEST_CA_CERT");
  struct Case {
    SslMode mode;
    bool plain_server;
    bool trust_test_ca;
    std::string host;
    std::string expect;  // "tls", "plain" or "error"
  };
  // Prefer uses TLS where the server has it and goes on without it where it has not; Require and
  // VerifyFull fail there instead. Require connects without trusting the test certificate
  // authority, while VerifyFull succeeds only when that authority is among the trusted roots.
  const std::vector<Case> cases = {
      {SslMode::Disable, false, false, "127.0.0.1", "plain"},
      {SslMode::Prefer, false, false, "127.0.0.1", "tls"},
      {SslMode::Require, false, false, "127.0.0.1", "tls"},
      {SslMode::VerifyFull, false, true, "localhost", "tls"},
      {SslMode::VerifyFull, false, false, "localhost", "error"},
      {SslMode::Disable, true, false, "127.0.0.1", "plain"},
      {SslMode::Prefer, true, false, "127.0.0.1", "plain"},
      {SslMode::Require, true, false, "127.0.0.1", "error"},
      {SslMode::VerifyFull, true, true, "localhost", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plain_server ? "plain server, mode " : "TLS server, mode ") +
                 std::to_string(static_cast<int>(c.mode)));
    // Set anew for every case, before the connect, so no case inherits the roots of the one before
    // it.
    set_trusted_roots_file_for_tests(c.trust_test_ca ? ca : std::string(kSystemRootsFile));
    auto profile = my_profile(c.mode, c.plain_server);
    profile.host = c.host;
    auto conn = mysql_connect(profile, my_password(), deadline());
    if (c.expect == "error") {
      ASSERT_FALSE(conn.ok());
      if (c.plain_server) {
        EXPECT_NE(conn.error().find("SSL is required, but the server does not support it"), std::string::npos)
            << conn.error();
      }
      continue;
    }
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto r = run(conn.value(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    // The status row holds a name and a value; an empty cipher value means the session is not
    // encrypted.
    EXPECT_EQ(!r[0].rows[0][1]->empty(), c.expect == "tls");
  }
  // Takes back the last case's roots file so that later tests do not connect with it.
  set_trusted_roots_file_for_tests("");
}

TEST(MyConnection, LoginFailuresAndPreferRetry) {
  TABULO_REQUIRE_MY();
  auto wrong = mysql_connect(my_profile(SslMode::Require), std::string("nope"), deadline());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind("ERROR 1045 (28000): Access denied for user '" + *test::env("TABULO_TEST_MY_USER"), 0), 0u)
      << wrong.error();
  // "prefer" with a wrong password tries TLS, then plain, and reports the plain attempt's error.
  auto prefer = mysql_connect(my_profile(SslMode::Prefer), std::string("nope"), deadline());
  ASSERT_FALSE(prefer.ok());
  EXPECT_NE(prefer.error().find("(using password: YES)"), std::string::npos) << prefer.error();

  // The listener lives only inside the inner block. Its port was free a moment ago and nobody
  // listens there once it is closed, so the connect is refused rather than left waiting.
  std::uint16_t free_port;
  { test::HangingListener s; free_port = s.port(); }
  auto profile = my_profile(SslMode::Disable);
  profile.port = free_port;
  auto refused = mysql_connect(profile, my_password(), deadline());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("Can't connect"), std::string::npos) << refused.error();
}

TEST(MyConnection, AServerThatNeverAnswersTimesOutForBothPreferAttempts) {
  TABULO_REQUIRE_MY();
  test::HangingListener silent;
  auto profile = my_profile(SslMode::Prefer);
  profile.port = silent.port();
  const auto start = std::chrono::steady_clock::now();
  // The limit is a point in time, two seconds after the start. The lower bound below shows that
  // the connect really waited for the silent server, the upper bound that the fallback to plain
  // does not stretch the wait much further.
  auto r = mysql_connect(profile, my_password(), start + std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "connection timed out");
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LE(took, std::chrono::seconds(4));
}

TEST(MyConnection, ServerGoingAwayMidStatementGivesAnErrorNotACrash) {
  TABULO_REQUIRE_MY();
  test::CuttableProxy proxy(my_profile().port);
  auto profile = my_profile(SslMode::Disable);
  profile.port = proxy.port();
  MysqlClient c = connect_my(profile);
  // The thread uses the proxy by reference, so it is joined before any check can end the test. The
  // cut comes after 300 ms, well inside the five seconds of the SLEEP.
  std::thread cutter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    proxy.cut();
  });
  const std::string error = run_error(c, "SELECT SLEEP(5)");
  cutter.join();
  EXPECT_NE(error, "<ok>");
  EXPECT_EQ(error.rfind("ERROR ", 0), std::string::npos) << error;  // a client error, not a server one
  // A later statement fails as well: the client does not reconnect by itself.
  EXPECT_NE(run_error(c, "SELECT 1"), "<ok>");
}

// Needs no server: values are built by hand and turned into text directly.
TEST(MysqlValueText, TypedValuesFollowTheTextRules) {
  EXPECT_EQ(mysql_value_text(MysqlValue{}), std::nullopt);
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD. The literal is split
  // because "A" is a hexadecimal digit and would otherwise be read as part of the escape.
  EXPECT_EQ(mysql_value_text(MysqlBytes{"\xff" "A"}), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(mysql_value_text(std::int64_t{-5}), "-5");
  EXPECT_EQ(mysql_value_text(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(mysql_value_text(1.0f), "1");
  // A float is written with the digits that identify it as a float; widened to double first, it
  // would show as 0.10000000149.
  EXPECT_EQ(mysql_value_text(0.1f), "0.1");
  // Large and small numbers are written out in full, without an exponent.
  EXPECT_EQ(mysql_value_text(1e21), "1000000000000000000000");
  EXPECT_EQ(mysql_value_text(1.5e-7), "0.00000015");
  EXPECT_EQ(mysql_value_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(mysql_value_text(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(mysql_value_text(std::numeric_limits<double>::infinity()), "inf");
  // Days are folded into the hours: 1 day and 2 hours give 26, with the sign in front.
  // Microseconds take six digits and are left out when zero, as the next value shows.
  EXPECT_EQ(mysql_value_text(MysqlTime{true, 1, 2, 3, 4, 5}), "-26:03:04.000005");
  EXPECT_EQ(mysql_value_text(MysqlTime{false, 0, 0, 3, 0, 0}), "00:03:00");
  EXPECT_EQ(mysql_value_text(MysqlDateTime{2024, 1, 2, 0, 0, 0, 0}), "2024-01-02 00:00:00");
  // The year is padded to four digits, so 999 becomes 0999.
  EXPECT_EQ(mysql_value_text(MysqlDateTime{999, 12, 31, 23, 59, 58, 7}), "0999-12-31 23:59:58.000007");
  EXPECT_EQ(mysql_column_type_name(245), "JSON");
  EXPECT_EQ(mysql_column_type_name(242), "VECTOR");
  // Type 15 has a name of its own, although the VARCHAR column selected from a table above is
  // reported as VAR_STRING.
  EXPECT_EQ(mysql_column_type_name(15), "VARCHAR");
}

}  // namespace
}  // namespace tabulo
