/*
 * Checks how JSON change records become SQL text, using tables that pair one record with the exact
 * statement or error expected. Each record goes through the JSON reader into a Change, and
 * change_statement then writes it for PostgreSQL or MySQL, so one test row covers both steps.
 * Lists are checked separately, because the first change that fails decides the result for the
 * whole list. The last test covers the check on the number of rows a change touched. Nothing here
 * connects to a database: only the text is compared.
 */
#include <gtest/gtest.h>

#include "db/query/apply_changes.h"
#include "db/query/changes.h"

namespace tabulo {
namespace {

constexpr auto PG = Driver::Postgres;
constexpr auto MY = Driver::Mysql;

// Uses read_json just as the list reader does, so a record with a missing or mistyped field throws
// instead of returning a half-filled Change.
Change change_from(const char* json) {
  return read_json<Change>(Json::parse(json));
}

// Folds success and failure into one string, which lets a single expected column hold either SQL
// or a message. An update without values, for example, comes back as "error: update has no
// values".
std::string statement(Driver d, const char* json) {
  auto r = change_statement(d, change_from(json));
  return r ? r.value() : "error: " + r.error();
}

// Reads a whole list, not one record, so a top-level object is an error too. The marker "<read>"
// means nothing was thrown; it matches no expected message, so a record accepted by mistake fails
// its check.
std::string read_error(const char* json) {
  try {
    read_json<std::vector<Change>>(Json::parse(json));
  } catch (const JsonReadError& e) {
    return e.reason();
  }
  return "<read>";
}

// PostgreSQL text is written as E'...' and MySQL text as hexadecimal: "Bob" becomes X'426F62',
// from the bytes 42, 6F and 62. A MySQL text key is compared twice, the second time as raw bytes,
// because a collation may treat different texts as equal. A null or absent key value becomes IS
// NULL, since "= NULL" matches no row. A default mark wins over a value among the values, but is
// ignored in a key, and an insert ignores its key altogether.
TEST(Changes, StatementsPerKindAndDriver) {
  struct Case {
    Driver driver;
    const char* change;
    const char* expected;
  };
  const Case cases[] = {
      {PG,
       R"({"kind":"update","schema":"public","table":"users","key":[{"column":"id","value":"7"}],
           "values":[{"column":"name","value":"Bob"}]})",
       R"(UPDATE "public"."users" SET "name" = E'Bob' WHERE "id" = E'7';)"},
      {MY,
       R"({"kind":"update","schema":"public","table":"users","key":[{"column":"id","value":"7"}],
           "values":[{"column":"name","value":"Bob"}]})",
       "UPDATE `public`.`users` SET `name` = _utf8mb4 X'426F62' WHERE `id` = _utf8mb4 X'37' AND "
       "CAST(CONVERT(`id` USING utf8mb4) AS BINARY) = X'37' LIMIT 1;"},
      {PG,
       R"({"kind":"delete","schema":"","table":"t","key":[{"column":"a","value":null},{"column":"b","value":"x","default":true}]})",
       R"(DELETE FROM "t" WHERE "a" IS NULL AND "b" = E'x';)"},
      {MY, R"({"kind":"delete","schema":"d","table":"t","key":[{"column":"a"}]})",
       "DELETE FROM `d`.`t` WHERE `a` IS NULL LIMIT 1;"},
      {PG,
       R"({"kind":"insert","schema":"s","table":"t","key":[{"column":"ignored","value":"1"}],
           "values":[{"column":"a","value":"x","default":true},{"column":"b"},{"column":"c","value":""}]})",
       R"(INSERT INTO "s"."t" ("a", "b", "c") VALUES (DEFAULT, NULL, E'');)"},
      {MY, R"({"kind":"insert","schema":"s","table":"t","values":[{"column":"c","value":""}]})",
       "INSERT INTO `s`.`t` (`c`) VALUES ('');"},
      {PG, R"({"kind":"insert","schema":"s","table":"t"})", R"(INSERT INTO "s"."t" DEFAULT VALUES;)"},
      {MY, R"({"kind":"insert","schema":"s","table":"t"})", "INSERT INTO `s`.`t` () VALUES ();"},
      {PG,
       R"({"kind":"update","schema":"s","table":"t","key":[{"column":"k","value":"1"}],"values":[{"column":"v","default":true,"value":"x"}]})",
       R"(UPDATE "s"."t" SET "v" = DEFAULT WHERE "k" = E'1';)"},
      {PG, R"({"kind":"update","schema":"s","table":"t"})", "error: update has no values"},
      {PG, R"({"kind":"update","schema":"s","table":"t","values":[{"column":"v"}]})", "error: update has no row key"},
      {MY, R"({"kind":"delete","schema":"s","table":"t","values":[{"column":"v"}]})", "error: delete has no row key"},
      // Hostile names and values stay inside their quotes.
      {PG,
       R"({"kind":"update","schema":"a\"b","table":"t`","key":[{"column":"k\"","value":"1'; DROP TABLE t; --"}],"values":[{"column":"v","value":"\\'"}]})",
       R"(UPDATE "a""b"."t`" SET "v" = E'\\''' WHERE "k""" = E'1''; DROP TABLE t; --';)"},
  };
  // The change's JSON is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(statement(c.driver, c.change), c.expected) << c.change;
}

// A MySQL binary cell travels as "0x" and hexadecimal digits and is written as its hexadecimal literal, in the
// row key as well as among the values; text that is not such digits is refused rather than written as text.
TEST(Changes, BinaryCellsAreWrittenAsTheirBytes) {
  struct Case {
    Driver driver;
    const char* change;
    const char* expected;
  };
  const Case cases[] = {
      {MY,
       R"({"kind":"update","schema":"d","table":"t","key":[{"column":"k","value":"0x00ff","binary":true}],
           "values":[{"column":"b","value":"0xDEADBEEF00FF","binary":true},{"column":"n","value":"0x41"}]})",
       "UPDATE `d`.`t` SET `b` = X'DEADBEEF00FF', `n` = _utf8mb4 X'30783431' WHERE `k` = X'00FF' LIMIT 1;"},
      {MY,
       R"({"kind":"insert","schema":"d","table":"t","values":[{"column":"a","value":"0xabc","binary":true},
           {"column":"b","value":"0x","binary":true},{"column":"c","value":"","binary":true},
           {"column":"d","value":null,"binary":true},{"column":"e","default":true,"binary":true}]})",
       "INSERT INTO `d`.`t` (`a`, `b`, `c`, `d`, `e`) VALUES (X'0ABC', X'', '', NULL, DEFAULT);"},
      {MY,
       R"({"kind":"delete","schema":"d","table":"t","key":[{"column":"k","value":"0X0A","binary":true},{"column":"n","value":null,"binary":true}]})",
       "DELETE FROM `d`.`t` WHERE `k` = X'0A' AND `n` IS NULL LIMIT 1;"},
      {MY,
       R"({"kind":"update","schema":"d","table":"t","key":[{"column":"k","value":"1"}],"values":[{"column":"b","value":"DEAD�","binary":true}]})",
       R"(error: Column "b" holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, or as a number)"},
      {MY,
       R"({"kind":"delete","schema":"d","table":"t","key":[{"column":"k","value":"0xZZ","binary":true}]})",
       R"(error: Column "k" holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, or as a number)"},
      // A BIT value is a number; a number with a leading zero would not read back as the same text.
      {MY,
       R"({"kind":"update","schema":"d","table":"t","key":[{"column":"f","value":"2561","binary":true}],
           "values":[{"column":"f","value":"0","binary":true},{"column":"g","value":"18446744073709551615","binary":true}]})",
       "UPDATE `d`.`t` SET `f` = 0, `g` = 18446744073709551615 WHERE `f` = 2561 LIMIT 1;"},
      {MY,
       R"({"kind":"insert","schema":"d","table":"t","values":[{"column":"b","value":"007","binary":true}]})",
       R"(error: Column "b" holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, or as a number)"},
      {MY,
       R"({"kind":"insert","schema":"d","table":"t","values":[{"column":"b","value":"DEADBEEF","binary":true}]})",
       R"(error: Column "b" holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, or as a number)"},
      // PostgreSQL bytea text is already exact: the mark changes nothing there.
      {PG,
       R"({"kind":"insert","schema":"s","table":"t","values":[{"column":"b","value":"\\xdead","binary":true}]})",
       R"(INSERT INTO "s"."t" ("b") VALUES (E'\\xdead');)"},
  };
  for (const auto& c : cases) EXPECT_EQ(statement(c.driver, c.change), c.expected) << c.change;
}

// The first two changes are valid, while the third and fourth would each fail with a different
// message. Getting the delete message shows that the list is worked through in order and stops at
// the third change.
TEST(Changes, FirstFailingChangeEndsTheList) {
  const auto changes = read_json<std::vector<Change>>(Json::parse(R"([
    {"kind":"insert","schema":"s","table":"t"},
    {"kind":"delete","schema":"s","table":"t","key":[{"column":"a","value":"1"}]},
    {"kind":"delete","schema":"s","table":"t"},
    {"kind":"update","schema":"s","table":"t"}])"));
  auto r = change_statements(PG, changes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "delete has no row key");
  // An empty list is a success with no statements, not an error.
  auto empty = change_statements(MY, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// The messages are compared word for word, so a change in the reader's wording shows up here. The
// number 1 given as a cell value is refused rather than turned into the text "1".
TEST(Changes, RecordsAreReadWithTheReadersWords) {
  EXPECT_EQ(read_error(R"([{"schema":"s","table":"t"}])"), "missing field `kind`");
  EXPECT_EQ(read_error(R"([{"kind":"update","table":"t"}])"), "missing field `schema`");
  EXPECT_EQ(read_error(R"([{"kind":"upsert","schema":"s","table":"t"}])"),
            "unknown variant `upsert`, expected one of `update`, `insert`, `delete`");
  EXPECT_EQ(read_error(R"([{"kind":"update","schema":"s","table":"t","key":[{"value":"1"}]}])"),
            "missing field `column`");
  EXPECT_EQ(read_error(R"([{"kind":"update","schema":"s","table":"t","key":[{"column":"a","value":1}]}])"),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error(R"({"kind":"update"})"), "invalid type: map, expected a sequence");

  // Unknown fields such as "extra" are ignored, and a missing key or values list reads as empty. A
  // delete without a key is therefore refused later, when its statement is built, and not by the
  // reader.
  const Change c = change_from(R"({"kind":"delete","schema":"s","table":"t","extra":1})");
  EXPECT_TRUE(c.key.empty());
  EXPECT_TRUE(c.values.empty());
  // A cell without a value reads as nullopt, which is why {"column":"a"} ends up as IS NULL in a
  // key and NULL in an insert.
  const auto cell = read_json<CellValue>(Json::parse(R"({"column":"a"})"));
  EXPECT_EQ(cell.value, std::nullopt);
  EXPECT_FALSE(cell.use_default);
}

// The first argument is the change's number as it appears in the message, the second the number of
// rows it touched. Exactly one row gives nullopt, meaning no objection; zero and two rows have
// separate messages.
TEST(Changes, AnUpdateOrDeleteMustTouchExactlyOneRow) {
  EXPECT_EQ(row_count_refusal(1, 1), std::nullopt);
  EXPECT_EQ(row_count_refusal(2, 0),
            "No row matched change 2 (the row was changed or removed since it was loaded, or its key cannot be "
            "compared exactly); nothing was saved");
  EXPECT_EQ(row_count_refusal(3, 2), "Change 3 would affect 2 rows, not one; nothing was saved");
}

}  // namespace
}  // namespace tabulo
