// The import's statements and the SQL export's parts, built without a server.

#include <gtest/gtest.h>

#include "db/mysql/mysql_catalog.h"
#include "db/schema/records.h"
#include "db/transfer/csv_import.h"

namespace tabulo {
namespace {

// add returns true once the batch has reached its row or byte cap, which tells the caller to send
// statement() and then clear() before adding more. Here the cap is three rows, so the third add
// returns true.
TEST(InsertBatch, StatementsStopAtTheRowOrByteCapAndTheirStartsCanBeSentAlone) {
  InsertBatch batch("INSERT INTO t (v) VALUES ", 3, 1000);
  EXPECT_FALSE(batch.add("(1)"));
  EXPECT_FALSE(batch.add("(2)"));
  EXPECT_TRUE(batch.add("(3)"));
  EXPECT_EQ(batch.statement(), "INSERT INTO t (v) VALUES (1), (2), (3);");
  // first_rows(n) cuts the joined text after row n and closes it with its own semicolon, so a part
  // of a refused batch can be sent without building the rows again.
  EXPECT_EQ(batch.first_rows(1), "INSERT INTO t (v) VALUES (1);");
  EXPECT_EQ(batch.first_rows(2), "INSERT INTO t (v) VALUES (1), (2);");
  batch.clear();
  EXPECT_TRUE(batch.empty());
  InsertBatch bytes("I ", 1000, 10);
  // With the first row the text "I (12)" is 6 bytes, under the cap of 10. The second row makes it
  // "I (12), (3456)", 14 bytes, and add returns true with both rows kept.
  EXPECT_FALSE(bytes.add("(12)"));
  EXPECT_TRUE(bytes.add("(3456)"));  // one row over the cap still goes whole
  EXPECT_EQ(bytes.rows(), 2u);
}

// People read the failing row: plain quotes, NULL, long values cut, never a hexadecimal literal.
TEST(ReadableInsert, ShowsTheRowPlainly) {
  const std::string long_value(250, 'x');
  const std::string text = readable_insert(Driver::Mysql, "`db`.`t`", {"id", "note", "gone", "long"},
                                           {std::string_view("1"), std::string_view("it's"), std::nullopt, long_value});
  EXPECT_EQ(text, "INSERT INTO `db`.`t` (`id`, `note`, `gone`, `long`) VALUES ('1', 'it''s', NULL, '" +
                      std::string(200, 'x') + "…');");
  // A cut never splits a character.
  const std::string accents = std::string(199, 'a') + "é";
  // 199 bytes of "a" and the two bytes of "é" make 201, so a cut after 200 bytes would fall inside
  // the "é". The value must therefore end before it.
  EXPECT_EQ(readable_insert(Driver::Postgres, "\"t\"", {"v"}, {accents}).find("aé"), std::string::npos);
}

TEST(SqlExportParts, ViewsComeAfterTheViewsTheyReadAndCyclesKeepTheirOrder) {
  // A pair is {reader, view it reads}: c reads b and b reads a, so a comes first.
  EXPECT_EQ(dependency_order({"c", "b", "a"}, {{"c", "b"}, {"b", "a"}}), (std::vector<std::string>{"a", "b", "c"}));
  // x and y read each other, so neither can go first. The free z is placed ahead, then the cycle
  // follows in its input order.
  EXPECT_EQ(dependency_order({"x", "y", "z"}, {{"x", "y"}, {"y", "x"}}), (std::vector<std::string>{"z", "x", "y"}));
  // A pair naming a view outside the list is ignored and holds nothing back.
  EXPECT_EQ(dependency_order({"x", "y"}, {{"x", "gone"}}), (std::vector<std::string>{"x", "y"}));
}

// MySQL's view text: the definer is dropped (the loading account owns the view), views read by others first.
TEST(SqlExportParts, MysqlViewsLoseTheirDefinerAndComeInOrder) {
  // The arguments are the tables, the {table, column} pairs to leave out of the data, and the
  // views with their CREATE text. v_top is given first although it selects from v_base, so the
  // order of the result has to come from the dependency.
  const SqlExportParts parts = mysql::sql_export_parts(
      {"t"}, {{std::string("t"), std::string("total")}},
      {{"v_top", "CREATE ALGORITHM=UNDEFINED DEFINER=`me`@`%` SQL SECURITY DEFINER VIEW `v_top` AS select `v_base`.`id` AS `id` from `v_base`"},
       {"v_base", "CREATE ALGORITHM=UNDEFINED DEFINER=`me`@`%` SQL SECURITY DEFINER VIEW `v_base` AS select `t`.`id` AS `id` from `t`"}});
  ASSERT_EQ(parts.views.size(), 2u);
  EXPECT_EQ(parts.views[0].name, "v_base");
  EXPECT_EQ(parts.views[0].ddl, "CREATE VIEW `v_base` AS select `t`.`id` AS `id` from `t`;");
  EXPECT_EQ(parts.views[1].ddl, "CREATE VIEW `v_top` AS select `v_base`.`id` AS `id` from `v_base`;");
  ASSERT_EQ(parts.tables.size(), 1u);
  EXPECT_EQ(parts.tables[0].skip_columns, std::vector<std::string>{"total"});
  // With the foreign key checks off, a table can be loaded before the one it refers to. The
  // matching statement turns them back on.
  EXPECT_EQ(parts.checks_off, std::vector<std::string>{"SET FOREIGN_KEY_CHECKS = 0;"});
  EXPECT_EQ(parts.checks_on, std::vector<std::string>{"SET FOREIGN_KEY_CHECKS = 1;"});
}

// The count decides the verb and the pronoun as well as the noun: "row was ... stays ... it" for
// 1, "rows were ... stay ... them" for 2.
TEST(KeptRows, SaysHowManyRowsStayed) {
  EXPECT_EQ(kept_rows_message(1, "Aria"), "1 row was imported before the failure and stays in the table: its engine (Aria) cannot take it back.");
  EXPECT_EQ(kept_rows_message(2, "MyISAM"), "2 rows were imported before the failure and stay in the table: its engine (MyISAM) cannot take them back.");
}

}  // namespace
}  // namespace tabulo
