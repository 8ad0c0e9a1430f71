/*
 * Checks the INSERT text that import_statements builds from a RowImport for PostgreSQL and MySQL.
 * The tests only compare returned strings and errors, so no database is contacted. They cover
 * identifier and value quoting, splitting by row count and by bytes, and the refusal of rows that
 * do not match the columns.
 */
#include <gtest/gtest.h>

#include "db/transfer/import_rows.h"

namespace tabulo {
namespace {

RowImport sample(std::size_t rows) {
  RowImport im{"app", "people", {"id", "na\"me"}, {}};
  // Odd rows hold it's and even rows hold NULL, so sample(3) gives it's, NULL, it's and exercises
  // both quote doubling and nulls.
  for (std::size_t i = 1; i <= rows; ++i) im.rows.push_back({std::to_string(i), i % 2 ? std::optional<std::string>("it's") : std::nullopt});
  return im;
}

TEST(ImportRows, MultiRowInsertsPerDriverWithQuotedNamesAndLiterals) {
  auto pg = import_statements(Driver::Postgres, sample(3), 2);
  ASSERT_TRUE(pg.ok()) << pg.error();
  EXPECT_EQ(*pg, (std::vector<std::string>{
                     R"(INSERT INTO "app"."people" ("id", "na""me") VALUES (E'1', E'it''s'), (E'2', NULL);)",
                     R"(INSERT INTO "app"."people" ("id", "na""me") VALUES (E'3', E'it''s');)",
                 }));
  RowImport my = sample(1);
  my.rows[0][1] = "back\\slash 'q'";
  auto mysql = import_statements(Driver::Mysql, my);
  ASSERT_TRUE(mysql.ok()) << mysql.error();
  ASSERT_EQ(mysql->size(), 1u);
  EXPECT_EQ(mysql->front(), "INSERT INTO `app`.`people` (`id`, `na\"me`) VALUES (_utf8mb4 X'31', _utf8mb4 X'6261636B5C736C61736820277127');");
}

TEST(ImportRows, StatementsStayUnderTheByteCapUnlessOneRowIsLonger) {
  RowImport im{"", "t", {"v"}, {}};
  for (int i = 0; i < 10; ++i) im.rows.push_back({std::string(40, 'x')});
  im.rows.push_back({std::string(500, 'y')});
  // Eleven rows never reach the 1000-row limit, so the 200 bytes decide. A short row takes 45
  // bytes and the statement head 29, so three rows make 169 bytes and a fourth would make 216.
  auto st = import_statements(Driver::Postgres, im, 1000, 200);
  ASSERT_TRUE(st.ok()) << st.error();
  std::size_t rows = 0;
  for (const auto& s : *st) {
    EXPECT_EQ(s.rfind("INSERT INTO \"t\" (\"v\") VALUES (", 0), 0u);
    EXPECT_TRUE(s.size() <= 200 || s.find('y') != std::string::npos) << s.size();
    for (std::size_t at = s.find("(E'"); at != std::string::npos; at = s.find("(E'", at + 1)) ++rows;
  }
  EXPECT_EQ(rows, 11u);
  EXPECT_GT(st->size(), 3u);
}

TEST(ImportRows, RowsThatDoNotFitTheColumnsAreRefusedBeforeAnythingRuns) {
  RowImport im = sample(3);
  im.rows[2].pop_back();
  auto st = import_statements(Driver::Postgres, im);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "row 3 has 1 values for 2 columns");
  EXPECT_EQ(import_statements(Driver::Postgres, RowImport{"", "t", {}, {}}).error(), "no columns to import");
  auto none = import_statements(Driver::Postgres, RowImport{"", "t", {"a"}, {}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tabulo
