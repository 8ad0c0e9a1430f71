// Column comments written by the page's structure editor (the statements beside this test, kept equal to the
// page's by its own tests) reach both real servers unchanged, under the server's default quoting settings and
// under the others: PostgreSQL with standard_conforming_strings off, MariaDB with NO_BACKSLASH_ESCAPES. The
// comments hold quotes, backslashes and comment marks that a quoting fault would cut short or turn into code.

#include <fstream>
#include <sstream>

#include "query_fixture.h"

namespace tabulo::test {
namespace {

class StructureComments : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (!ready) return;
    exec(sid, "CREATE TABLE " + qn("t") + " (id int PRIMARY KEY, c varchar(100))");
  }

  // Runs every case's statements as the structure editor does and checks the comments the server stored.
  // `reading` names the statements the page writes for the session's setting.
  void run_corpus(const std::string& reading) {
    std::ifstream in(TABULO_STRUCTURE_COMMENT_CORPUS);
    ASSERT_TRUE(in) << TABULO_STRUCTURE_COMMENT_CORPUS;
    std::stringstream text;
    text << in.rdbuf();
    const Json corpus = Json::parse(text.str());
    const std::string placeholder = qi("@schema@");
    int checked = 0;
    for (const Json& c : corpus.at("cases")) {
      const std::string comment = c.at("comment").get<std::string>();
      Json statements = Json::array();
      for (const Json& s : c.at("statements").at(reading)) {
        std::string sql = s.get<std::string>();
        for (std::size_t at = sql.find(placeholder); at != std::string::npos; at = sql.find(placeholder, at)) {
          sql.replace(at, placeholder.size(), qi(schema));
          at += qi(schema).size();
        }
        statements.push_back(sql);
      }
      Json a = args(sid);
      a["statements"] = statements;
      a["transaction"] = pg();
      ok("run_statements", a);

      Json s = args(sid);
      s["schema"] = schema;
      s["table"] = "t";
      const Json structure = ok("table_structure", s);
      int found = 0;
      for (const Json& column : structure.at("columns")) {
        const std::string name = column.at("name").get<std::string>();
        if (name != "c" && name != "added_" + std::to_string(checked)) continue;
        ++found;
        ASSERT_TRUE(column.at("comment").is_string()) << name << " has no comment; wanted " << comment;
        EXPECT_EQ(column.at("comment").get<std::string>(), comment) << name;
      }
      EXPECT_EQ(found, 2) << comment;
      ++checked;
    }
    EXPECT_GE(checked, 8);
  }
};

TEST_P(StructureComments, UnderTheDefaultSettings) {
  if (!ready) return;
  if (pg()) exec(sid, "SET standard_conforming_strings = on");
  run_corpus(pg() ? "postgres" : "mysql");
}

TEST_P(StructureComments, UnderTheOtherQuotingSettings) {
  if (!ready) return;
  if (pg()) {
    exec(sid, "SET standard_conforming_strings = off");
    ASSERT_EQ(scalar(sid, "SHOW standard_conforming_strings"), "off");
  } else {
    exec(sid, "SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    // The page asks the session how it reads backslashes before it writes a comment.
    ASSERT_NE(scalar(sid, "SELECT @@SESSION.sql_mode").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  }
  run_corpus(pg() ? "postgres" : "mysql NO_BACKSLASH_ESCAPES");
}

// The literals of the quoting cases that the page and the core share read back as their text under both settings.
TEST_P(StructureComments, SharedLiteralsReadTheSameUnderEitherSetting) {
  if (!ready) return;
  std::ifstream in(TABULO_SQL_QUOTE_CASES);
  ASSERT_TRUE(in) << TABULO_SQL_QUOTE_CASES;
  std::stringstream text;
  text << in.rdbuf();
  const Json cases = Json::parse(text.str());
  const std::string me = pg() ? "postgres" : "mysql";
  for (const char* setting : {"default", "other"}) {
    if (std::string(setting) == "other") {
      exec(sid, pg() ? "SET standard_conforming_strings = off"
                     : "SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    }
    for (const Json& c : cases.at("literals")) {
      if (c[0].get<std::string>() != me) continue;
      const std::string value = c[1].get<std::string>();
      if (pg() && value.find('\0') != std::string::npos) continue;  // PostgreSQL text holds no NUL
      const std::string literal = c[2].get<std::string>();
      EXPECT_EQ(literal, lit(value));
      EXPECT_EQ(scalar(sid, "SELECT " + literal), value) << setting << ": " << literal;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, StructureComments, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
