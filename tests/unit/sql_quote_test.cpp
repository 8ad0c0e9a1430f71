#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/sql_quote.h"
#include "json/json.h"

namespace tabulo {
namespace {

constexpr auto PG = Driver::Postgres;
constexpr auto MY = Driver::Mysql;

TEST(SqlQuote, IdentifiersDoubleOnlyTheirOwnQuote) {
  struct Case {
    Driver driver;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {PG, "users", R"("users")"},
      {PG, R"(a"b)", R"("a""b")"},
      {PG, "a`b", R"("a`b")"},
      {PG, R"(")", R"("""")"},
      {PG, "", R"("")"},
      {MY, "users", "`users`"},
      {MY, "a`b", "`a``b`"},
      {MY, R"(a"b)", R"(`a"b`)"},
      {MY, "`", "````"},
      {MY, "", "``"},
      {PG, "日本 'x'", R"("日本 'x'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_ident(c.driver, c.name), c.expected) << c.name;
}

TEST(SqlQuote, QualifiedNameOnlyWhenSchemaIsNotEmpty) {
  EXPECT_EQ(qualified_name(PG, "public", "t"), R"("public"."t")");
  EXPECT_EQ(qualified_name(PG, "", "t"), R"("t")");
  EXPECT_EQ(qualified_name(PG, " ", "t"), R"(" "."t")");
  EXPECT_EQ(qualified_name(MY, "db", "t`x"), "`db`.`t``x`");
  EXPECT_EQ(qualified_name(MY, "", "t"), "`t`");
}

TEST(SqlQuote, Literals) {
  struct Case {
    Driver driver;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {PG, "Bob", "E'Bob'"},
      {PG, "", "E''"},
      {PG, R"(a\'b)", R"(E'a\\''b')"},
      {PG, "it's", "E'it''s'"},
      {PG, "$$x$$ -- /*", "E'$$x$$ -- /*'"},
      {MY, "", "''"},
      {MY, "abc", "_utf8mb4 X'616263'"},
      {MY, "é", "_utf8mb4 X'C3A9'"},
      {MY, std::string("a\0\n'\\", 5), "_utf8mb4 X'61000A275C'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_literal(c.driver, c.text), c.expected) << c.text;
}

Driver driver_named(const Json& name) {
  return name.get<std::string>() == "mysql" ? MY : PG;
}

// The table of cases the page's quoting is tested on too: both sides write the same text.
TEST(SqlQuote, WritesWhatThePageWrites) {
  std::ifstream in(TABULO_SQL_QUOTE_CASES);
  ASSERT_TRUE(in) << TABULO_SQL_QUOTE_CASES;
  std::stringstream text;
  text << in.rdbuf();
  const Json cases = Json::parse(text.str());
  for (const Json& c : cases["identifiers"]) {
    EXPECT_EQ(quote_ident(driver_named(c[0]), c[1].get<std::string>()), c[2].get<std::string>()) << c.dump();
  }
  for (const Json& c : cases["qualified"]) {
    EXPECT_EQ(qualified_name(driver_named(c[0]), c[1].get<std::string>(), c[2].get<std::string>()), c[3].get<std::string>())
        << c.dump();
  }
  ASSERT_GT(cases["literals"].size(), 20u);
  for (const Json& c : cases["literals"]) {
    EXPECT_EQ(sql_literal(driver_named(c[0]), c[1].get<std::string>()), c[2].get<std::string>()) << c.dump();
  }
}

TEST(SqlQuote, HexUpperWritesTwoUpperCaseDigitsPerByte) {
  EXPECT_EQ(hex_upper(""), "");
  EXPECT_EQ(hex_upper(std::string("\x00\x0f\xab\xff", 4)), "000FABFF");
}

}  // namespace
}  // namespace tabulo
