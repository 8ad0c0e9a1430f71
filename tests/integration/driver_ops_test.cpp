// The driver operations that the read-only run and row changes rest on, on both servers: preparing without
// running, the open-transaction test and MySQL's matched-row count.

#include <mutex>

#include "db/driver_ops.h"
#include "db/session.h"
#include "query_fixture.h"

namespace tabulo::test {
namespace {

// Runs each driver operation directly on the client of an open session, once for Postgres and once
// for MySQL. The base fixture opens the session and gives its id; this one looks the session up
// and reaches its client through on_client, which holds the connection lock. Tables are made and
// results checked through the fixture's exec and scalar, called outside that lock.
class DriverOpsTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before the session id is used.
    if (IsSkipped() || HasFatalFailure()) return;
    session = app.state()->sessions.get(sid);
    ASSERT_NE(session, nullptr);
  }

  const DriverOps& ops() const { return driver_ops(d()); }

  // The lock is held until the body has returned, so several operations in one body run with no
  // other lock holder in between. The result is returned by value.
  template <class F>
  auto on_client(F&& body) {
    std::lock_guard lock(session->connection_lock());
    return body(session->client());
  }

  std::shared_ptr<Session> session;
};

TEST_P(DriverOpsTest, PreparingTellsWhetherAStatementReturnsRowsWithoutRunningIt) {
  const std::string table = qn("never_made");
  struct Case {
    std::string statement;
    bool returns_rows;
  };
  // The second case matches no row and still counts as returning rows: the answer depends on the
  // kind of statement, not on how many rows it finds.
  const std::vector<Case> cases = {
      {"SELECT 1 AS a, 'x' AS b", true},
      {"SELECT * FROM (SELECT 1 AS v) s WHERE v = 2", true},
      {"CREATE TABLE " + table + " (v INT)", false},
  };
  for (const auto& c : cases) {
    auto shape = on_client([&](DbClient& client) { return ops().prepare_and_describe(client, c.statement); });
    ASSERT_TRUE(shape.ok()) << c.statement << ": " << shape.error();
    EXPECT_EQ(shape.value(), c.returns_rows) << c.statement;
  }
  // The CREATE TABLE above was only prepared, so the table must not exist. Postgres gives the
  // boolean as "t", MySQL as "1".
  EXPECT_EQ(scalar(sid, pg() ? "SELECT to_regclass(" + lit(table) + ") IS NULL"
                             : "SELECT COUNT(*) = 0 FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                                   lit(schema) + " AND TABLE_NAME = 'never_made'"),
            pg() ? "t" : "1");

  // A syntax error, two statements in one text and an unknown table all fail at the prepare step,
  // with the same prefix.
  for (const std::string& bad :
       std::vector<std::string>{"SELEC 1", "SELECT 1; SELECT 2", "SELECT * FROM " + qn("missing_table")}) {
    auto shape = on_client([&](DbClient& client) { return ops().prepare_and_describe(client, bad); });
    ASSERT_FALSE(shape.ok()) << bad;
    EXPECT_TRUE(shape.error().starts_with("Not a single valid statement: ")) << bad << ": " << shape.error();
  }
  // The connection is still usable after the failed preparations.
  EXPECT_EQ(scalar(sid, "SELECT 7"), "7");
}

TEST_P(DriverOpsTest, AnOpenTransactionIsSeen) {
  // Begin and rollback share one body, so the lock is not released while the transaction is open.
  // A failing ASSERT leaves only the lambda.
  on_client([&](DbClient& client) {
    EXPECT_FALSE(ops().in_transaction(client));
    ASSERT_TRUE(ops().execute_discard(client, ops().begin_sql()).ok());
    EXPECT_TRUE(ops().in_transaction(client));
    ASSERT_TRUE(ops().execute_discard(client, "ROLLBACK").ok());
    EXPECT_FALSE(ops().in_transaction(client));
  });
}

TEST_P(DriverOpsTest, AnUpdateThatWritesTheSameValueStillMatchesItsRow) {
  exec(sid, "CREATE TABLE " + qn("same") + " (id INT PRIMARY KEY, v INT)");
  exec(sid, "INSERT INTO " + qn("same") + " VALUES (1, 5)");
  on_client([&](DbClient& client) {
    auto results = ops().execute(client, "UPDATE " + qn("same") + " SET v = 5 WHERE id = 1");
    ASSERT_TRUE(results.ok()) << results.error();
    ASSERT_FALSE(results->empty());
    const auto matched = ops().rows_matched(client);
    // The row already holds 5. Postgres counts it as affected and gives no separate matched count;
    // MySQL reports 0 changed rows, and only the matched count of 1 shows that the row was found.
    if (pg()) {
      EXPECT_EQ(results->back().affected, std::optional<std::uint64_t>(1));
      EXPECT_EQ(matched, std::nullopt);
    } else {
      EXPECT_EQ(results->back().affected, std::optional<std::uint64_t>(0));
      EXPECT_EQ(matched, std::optional<std::uint64_t>(1));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Servers, DriverOpsTest, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
