// The page's row limit keeps valid queries valid: every query of the corpus, and the text the page sends for
// it with the limit (written beside it by the page's own tests), runs on the real server; where the limit was
// appended, it holds.

#include <fstream>
#include <sstream>

#include "query_fixture.h"

namespace tabulo::test {
namespace {

class RowLimitCorpus : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (!ready) return;
    exec(sid, pg() ? "SET search_path TO " + qi(schema) : "USE " + qi(schema));
    exec(sid, "CREATE TABLE t (id int PRIMARY KEY, name varchar(40), n int)");
    exec(sid, "INSERT INTO t VALUES (1, 'a', 1), (2, 'b', 1), (3, 'c', 2), (4, 'a;b -- c', 2), (5, NULL, 3)");
    exec(sid, "CREATE TABLE u (id int, t_id int)");
    exec(sid, "INSERT INTO u VALUES (1, 1), (2, 3), (3, 5)");
  }

  // Runs one text inside a transaction that is rolled back; the rows of its last result set, or the error.
  Reply run(const std::string& sql) {
    exec(sid, "BEGIN");
    Reply r = call(app, "execute", args(sid, sql));
    exec(sid, "ROLLBACK");
    return r;
  }
};

TEST_P(RowLimitCorpus, LimitedQueriesStayValid) {
  if (!ready) return;
  std::ifstream in(TABULO_ROW_LIMIT_CORPUS);
  ASSERT_TRUE(in) << TABULO_ROW_LIMIT_CORPUS;
  std::stringstream text;
  text << in.rdbuf();
  const Json corpus = Json::parse(text.str());
  const std::size_t limit = corpus.at("limit").get<std::size_t>();
  const std::string me = pg() ? "postgres" : "mysql";

  int limited = 0, kept = 0;
  for (const Json& c : corpus.at("cases")) {
    const std::string on = c.at("on").get<std::string>();
    if (on != "both" && on != me) continue;
    const std::string sql = c.at("sql").get<std::string>();
    const std::string sent = c.at("limited").at(me).get<std::string>();

    Reply plain = run(sql);
    EXPECT_TRUE(plain.ok) << "the corpus query itself fails: " << sql << "\n" << error_of(plain);
    if (sent == sql) {
      ++kept;
      continue;
    }
    ++limited;
    Reply r = run(sent);
    ASSERT_TRUE(r.ok) << "limited text fails: " << sent << "\n" << error_of(r);
    const Json results = Json::parse(r.json);
    ASSERT_FALSE(results.empty()) << sent;
    EXPECT_LE(results.back().at("rows").size(), limit) << sent;
  }
  EXPECT_GT(limited, 20);
  EXPECT_GT(kept, 10);
}

INSTANTIATE_TEST_SUITE_P(Servers, RowLimitCorpus, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
