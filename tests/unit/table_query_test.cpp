/*
 * Checks the SQL text and small parsing decisions behind table browsing and process control by
 * comparing returned strings and values. JSON text becomes a TableQuery through query(), and
 * build_table_query turns that record plus key and tie columns into a page statement and a count
 * statement. Single filters go through filter_condition, whose empty result marks a filter that
 * yields no SQL. The tests share no mutable state, so they can run in any order. Expected strings
 * are exact, so a change in quoting, spacing or clause order shows up here.
 */
#include <gtest/gtest.h>

#include "db/query/process.h"
#include "db/query/table_query.h"

namespace tabulo {
namespace {

constexpr auto PG = Driver::Postgres;
constexpr auto MY = Driver::Mysql;

// A JsonReadError from read_json passes through to the caller; the record-reading test relies on
// that to see the reason.
TableQuery query(const char* json) {
  return read_json<TableQuery>(Json::parse(json));
}

std::string condition(Driver d, const char* op, const char* value, const char* column = "c") {
  auto c = filter_condition(d, Filter{column, op, value});
  return c ? *c : "<none>";
}

TEST(TableQuery, FilterConditions) {
  struct Case {
    Driver driver;
    const char* op;
    const char* value;
    const char* expected;
  };
  // IN lists split at each comma, trim the items and keep empty ones, so "a, ,b" gives three
  // values. BETWEEN splits at the first comma alone: "1,2,3" becomes '1' and '2,3', and a missing
  // upper bound becomes an empty string. CONTAINS keeps surrounding spaces and puts ! before %, _
  // and ! so they match literally. For MySQL, "%" becomes the bytes 25 21 25 25: wildcard, escape,
  // percent, wildcard. Operators match exactly, so lower case, padding or a doubled space yields
  // no condition.
  const Case cases[] = {
      {PG, "=", "7", R"("c" = E'7')"},
      {PG, "<>", "x", R"("c" <> E'x')"},
      {MY, ">=", "", "`c` >= ''"},
      {PG, "IN", "a, ,b", R"("c" IN (E'a', E'', E'b'))"},
      {PG, "NOT IN", "", R"("c" NOT IN (E''))"},
      {PG, "IN", ",a,", R"("c" IN (E'', E'a', E''))"},
      {PG, "LIKE", "a%_", R"("c" LIKE E'a%_')"},
      {PG, "NOT LIKE", "x", R"("c" NOT LIKE E'x')"},
      {PG, "BETWEEN", " 1 , 5 ", R"("c" BETWEEN E'1' AND E'5')"},
      {PG, "BETWEEN", "5", R"("c" BETWEEN E'5' AND E'')"},
      {PG, "BETWEEN", "1,2,3", R"("c" BETWEEN E'1' AND E'2,3')"},
      {PG, "IS NULL", "ignored", R"("c" IS NULL)"},
      {MY, "IS NOT NULL", "", "`c` IS NOT NULL"},
      {PG, "CONTAINS", "a%b_c!d", R"(CAST("c" AS TEXT) ILIKE E'%a!%b!_c!!d%' ESCAPE E'!')"},
      {PG, "CONTAINS", "", R"(CAST("c" AS TEXT) ILIKE E'%%' ESCAPE E'!')"},
      {PG, "NOT CONTAINS", " x ", R"(CAST("c" AS TEXT) NOT ILIKE E'% x %' ESCAPE E'!')"},
      {PG, "BEGINS WITH", "x", R"(CAST("c" AS TEXT) ILIKE E'x%' ESCAPE E'!')"},
      {PG, "ENDS WITH", "x", R"(CAST("c" AS TEXT) ILIKE E'%x' ESCAPE E'!')"},
      {MY, "CONTAINS", "%", "`c` LIKE _utf8mb4 X'25212525' ESCAPE _utf8mb4 X'21'"},
      {MY, "NOT CONTAINS", "a", "`c` NOT LIKE _utf8mb4 X'256125' ESCAPE _utf8mb4 X'21'"},
      {PG, "like", "x", "<none>"},
      {PG, "is null", "", "<none>"},
      {PG, " = ", "x", "<none>"},
      {PG, "NOT  IN", "x", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(condition(c.driver, c.op, c.value), c.expected) << c.op << " " << c.value;
  // An empty column name drops the filter, whereas an empty name in a sort list is kept and quoted
  // as "".
  EXPECT_EQ(condition(PG, "=", "x", ""), "<none>");
}

TEST(TableQuery, PageAndCountStatements) {
  struct Case {
    Driver driver;
    const char* query;
    std::vector<std::string> keys;
    const char* select;
    // Null where the case leaves the count statement unchecked.
    const char* count;
  };
  // A non-empty sorts list takes precedence over orderBy; an empty list falls back to orderBy, and
  // an empty orderBy means no sort. Key columns follow the chosen sort, in the order given. In the
  // MySQL case an empty schema leaves the bare table name, the unknown operator is dropped, and
  // the filter with enabled set to false still adds its condition. The raw text is trimmed and put
  // in parentheses, since AND binds tighter than OR and would otherwise split it.
  const Case cases[] = {
      {PG,
       R"({"schema":"s","table":"t","limit":100,"offset":200})",
       {},
       R"(SELECT * FROM "s"."t" LIMIT 100 OFFSET 200)",
       R"(SELECT COUNT(*) FROM "s"."t")"},
      {PG,
       R"({"schema":"s","table":"t","limit":10,"offset":0})",
       {"b", "a"},
       R"(SELECT * FROM "s"."t" ORDER BY "b", "a" LIMIT 10 OFFSET 0)",
       R"(SELECT COUNT(*) FROM "s"."t")"},
      {PG,
       R"({"schema":"s","table":"t","limit":10,"offset":0,"orderBy":"","sorts":[]})",
       {"id"},
       R"(SELECT * FROM "s"."t" ORDER BY "id" LIMIT 10 OFFSET 0)",
       nullptr},
      {PG,
       R"({"schema":"s","table":"t","limit":10,"offset":0,"orderBy":"x","orderDesc":true})",
       {"id"},
       R"(SELECT * FROM "s"."t" ORDER BY "x" DESC, "id" LIMIT 10 OFFSET 0)",
       nullptr},
      {PG,
       R"({"schema":"s","table":"t","limit":10,"offset":0,"orderBy":"x","sorts":[{"column":"a","desc":true},{"column":""}]})",
       {"id"},
       R"(SELECT * FROM "s"."t" ORDER BY "a" DESC, "" ASC, "id" LIMIT 10 OFFSET 0)",
       nullptr},
      {MY,
       R"({"schema":"","table":"t","limit":0,"offset":0,
               "filters":[{"id":1,"enabled":false,"column":"a","op":"=","value":"1"},{"column":"b","op":"bogus"},
                          {"column":"c","op":"IS NULL"}],
               "rawWhere":"  x > 1 OR y < 2 \n"})",
       {},
       "SELECT * FROM `t` WHERE `a` = _utf8mb4 X'31' AND `c` IS NULL AND (x > 1 OR y < 2) LIMIT 0 OFFSET 0",
       "SELECT COUNT(*) FROM `t` WHERE `a` = _utf8mb4 X'31' AND `c` IS NULL AND (x > 1 OR y < 2)"},
      {PG,
       R"({"schema":"s","table":"t","limit":5,"offset":0,"rawWhere":"   "})",
       {},
       R"(SELECT * FROM "s"."t" LIMIT 5 OFFSET 0)",
       R"(SELECT COUNT(*) FROM "s"."t")"},
  };
  for (const auto& c : cases) {
    const auto text = build_table_query(c.driver, query(c.query), c.keys);
    EXPECT_EQ(text.select, c.select) << c.query;
    // Comparing a std::string with a null char pointer is undefined, so the null marker has to be
    // tested first.
    if (c.count != nullptr) {
      EXPECT_EQ(text.count, c.count) << c.query;
    }
  }
}

// On a MySQL binary column a comparison takes the bytes that "0x…" (or a BIT number) stands for; other text, and
// the text-match operators, compare as text.
TEST(TableQuery, BinaryColumnsCompareTheirBytes) {
  // The trailing true marks the column as binary, which is what switches MySQL comparisons to byte
  // literals.
  auto binary = [](Driver d, const char* op, const char* value) {
    return filter_condition(d, Filter{"b", op, value, true}).value_or("<none>");
  };
  EXPECT_EQ(binary(MY, "=", "0xDEADbeef00FF"), "`b` = X'DEADBEEF00FF'");
  EXPECT_EQ(binary(MY, "<>", "2561"), "`b` <> 2561");
  // An odd number of hex digits gets a leading zero: 0xabc becomes 0ABC. Each list item is judged
  // separately, so x stays text beside two byte literals.
  EXPECT_EQ(binary(MY, "IN", "0x01, 0xabc,x"), "`b` IN (X'01', X'0ABC', _utf8mb4 X'78')");
  EXPECT_EQ(binary(MY, "BETWEEN", "0x00, 0x0F"), "`b` BETWEEN X'00' AND X'0F'");
  // The four characters of 0x41 are matched as text: 30 78 34 31 between two 25 wildcards.
  EXPECT_EQ(binary(MY, "CONTAINS", "0x41"), "`b` LIKE _utf8mb4 X'253078343125' ESCAPE _utf8mb4 X'21'");
  // The binary mark changes nothing for Postgres.
  EXPECT_EQ(binary(PG, "=", "0x41"), R"("b" = E'0x41')");

  for (const char* type : {"binary(16)", "varbinary(8)", "blob", "longblob", "tinyblob", "bit(1)", "point"}) {
    EXPECT_TRUE(binary_column_type(type)) << type;
  }
  // Type names are matched in lower case and as whole words: BLOB fails on case, bitmap merely
  // starts with bit, and the enum has binary only among its values.
  for (const char* type : {"varchar(10)", "text", "BLOB", "bigint(20)", "bitmap", "json", "enum('binary')"}) {
    EXPECT_FALSE(binary_column_type(type)) << type;
  }
}

// A sort ends with the primary key, or without one with every column the server can order, so that pages of
// a sort on repeated values split the table; columns sorted already are not repeated.
TEST(TableQuery, SortsEndWithColumnsThatMakeTheOrderTotal) {
  const TableQuery sorted = query(
      R"({"schema":"s","table":"t","limit":10,"offset":20,"sorts":[{"column":"grp"},{"column":"b","desc":true}]})");
  // The key is a, b, but b is already sorted, so just a is appended.
  EXPECT_EQ(build_table_query(PG, sorted, {"a", "b"}).select,
            R"(SELECT * FROM "s"."t" ORDER BY "grp" ASC, "b" DESC, "a" LIMIT 10 OFFSET 20)");
  EXPECT_EQ(build_table_query(MY, sorted, {"id"}).select,
            "SELECT * FROM `s`.`t` ORDER BY `grp` ASC, `b` DESC, `id` LIMIT 10 OFFSET 20");

  const std::vector<std::pair<std::string, std::string>> columns = {
      {"grp", "integer"}, {"doc", "json"}, {"tags", "json[]"}, {"at", "point"}, {"b", "jsonb"}, {"n", "text"}};
  // With a key present the column list is not consulted.
  EXPECT_EQ(sort_tie_columns(PG, {"k"}, columns), std::vector<std::string>{"k"});
  // Postgres has no default ordering for json, json[] or point, and sorting by them would make the
  // statement fail; jsonb can be ordered and stays.
  EXPECT_EQ(sort_tie_columns(PG, {}, columns), (std::vector<std::string>{"grp", "b", "n"}));
  EXPECT_EQ(sort_tie_columns(MY, {}, {{"grp", "int(11)"}, {"doc", "json"}, {"bin", "blob"}}),
            (std::vector<std::string>{"grp", "doc", "bin"}));
  const auto ties = sort_tie_columns(PG, {}, columns);
  // The ties are grp, b and n; the first two are already in the sort, which leaves n.
  EXPECT_EQ(build_table_query(PG, sorted, {}, ties).select,
            R"(SELECT * FROM "s"."t" ORDER BY "grp" ASC, "b" DESC, "n" LIMIT 10 OFFSET 20)");
  // Without a sort the page keeps the key order, and a table without a key stays unordered.
  const TableQuery plain = query(R"({"schema":"s","table":"t","limit":10,"offset":0})");
  EXPECT_EQ(build_table_query(PG, plain, {}, ties).select, R"(SELECT * FROM "s"."t" LIMIT 10 OFFSET 0)");
  EXPECT_EQ(build_table_query(PG, plain, {"id"}, {"id"}).select,
            R"(SELECT * FROM "s"."t" ORDER BY "id" LIMIT 10 OFFSET 0)");
}

TEST(TableQuery, EstimateOnlyWithoutConditionsAndOnlyAboveTheLimit) {
  // A raw condition of blanks counts as no condition.
  EXPECT_TRUE(wants_row_estimate(query(R"({"schema":"s","table":"t","limit":1,"offset":0,"rawWhere":" "})")));
  EXPECT_FALSE(wants_row_estimate(query(R"({"schema":"s","table":"t","limit":1,"offset":0,"rawWhere":"x"})")));
  // A filter list forces the exact count even when every filter is left out.
  EXPECT_FALSE(wants_row_estimate(
      query(R"({"schema":"s","table":"t","limit":1,"offset":0,"filters":[{"column":"a","op":"nope"}]})")));

  struct Case {
    std::optional<std::string> cell;
    std::optional<std::uint64_t> estimate;
  };
  // The estimate must exceed 500000, so that exact value is refused while 500001 passes. A leading
  // plus is accepted; a leading space, an exponent, a negative number, NULL or a number too large
  // for 64 bits gives no estimate.
  const Case cases[] = {
      {"500001", 500001},           {"500000", std::nullopt},
      {"+900000", 900000},          {"-1", std::nullopt},
      {std::nullopt, std::nullopt}, {" 600000", std::nullopt},
      {"6e5", std::nullopt},        {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_row_estimate(c.cell), c.estimate) << c.cell.value_or("NULL");

  EXPECT_EQ(row_count_value("42"), 42u);
  EXPECT_EQ(row_count_value("+42"), 42u);
  // Unlike an estimate, a count has no absent state: negative or NULL cells become 0.
  EXPECT_EQ(row_count_value("-1"), 0u);
  EXPECT_EQ(row_count_value(std::nullopt), 0u);
  EXPECT_EQ(row_count_value("18446744073709551615"), 18446744073709551615u);

  // Two layers of quoting apply: the names are quoted as identifiers, then the result is placed in
  // a string literal, which doubles the apostrophe in t'x.
  EXPECT_EQ(row_estimate_sql(PG, "My s", "t'x"),
            R"(SELECT reltuples::bigint FROM pg_catalog.pg_class WHERE oid = E'"My s"."t''x"'::regclass)");
  EXPECT_EQ(row_estimate_sql(MY, "d", "t"),
            "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = _utf8mb4 X'64' AND TABLE_NAME = "
            "_utf8mb4 X'74'");
}

TEST(TableQuery, RecordsAreReadWithTheReadersWords) {
  // Returns the reader's message, or "<read>" if the record was accepted, so an unexpected success
  // fails the comparison visibly. Other exception types are not caught.
  auto reason = [](const char* json) -> std::string {
    try {
      query(json);
    } catch (const JsonReadError& e) {
      return e.reason();
    }
    return "<read>";
  };
  EXPECT_EQ(reason(R"({"schema":"s","table":"t","offset":0})"), "missing field `limit`");
  EXPECT_EQ(reason(R"({"schema":"s","table":"t","limit":-1,"offset":0})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(reason(R"({"schema":"s","table":"t","limit":1.5,"offset":0})"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(reason(R"({"schema":"s","table":"t","limit":1,"offset":0,"sorts":[{"column":"a","desc":"yes"}]})"),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(reason(R"({"schema":"s","table":"t","limit":1,"offset":0,"filters":[{"column":"a"}]})"),
            "missing field `op`");
  // A filter may omit value and a query may omit rawWhere; the first reads as an empty string, the
  // second as nullopt.
  const auto q = query(R"({"schema":"s","table":"t","limit":1,"offset":2,"filters":[{"column":"a","op":"IS NULL"}]})");
  EXPECT_EQ(q.filters.at(0).value, "");
  EXPECT_EQ(q.raw_where, std::nullopt);
}

TEST(ProcessCommands, KillStatementReadsTheProcessIdStrictly) {
  struct Case {
    Driver driver;
    const char* pid;
    const char* expected;
  };
  // Surrounding white space is trimmed, including the Unicode spaces U+00A0 and U+2003, and the
  // number must fit a signed 64-bit integer. It is written back in plain form, so "+7" becomes 7.
  // Inner spaces, hex and non-ASCII digits are refused, and the error repeats the input untrimmed,
  // as " + " shows.
  const Case cases[] = {
      {MY, " 42 ", "KILL 42"},
      {MY, "\u00a042\u2003", "KILL 42"},
      {PG, "-7", "SELECT pg_terminate_backend(-7)"},
      {PG, "+7", "SELECT pg_terminate_backend(7)"},
      {MY, "9223372036854775807", "KILL 9223372036854775807"},
      {MY, "-9223372036854775808", "KILL -9223372036854775808"},
      {MY, "9223372036854775808", "invalid process id: 9223372036854775808"},
      {MY, "abc", "invalid process id: abc"},
      {MY, "", "invalid process id: "},
      {MY, " + ", "invalid process id:  + "},
      {MY, "4 2", "invalid process id: 4 2"},
      {MY, "\u0664\u0662", "invalid process id: \u0664\u0662"},
      {MY, "0x10", "invalid process id: 0x10"},
  };
  for (const auto& c : cases) {
    auto r = kill_statement(c.driver, c.pid);
    // Value and error are both text, so one expected string covers either outcome.
    EXPECT_EQ(r ? r.value() : r.error(), c.expected) << c.pid;
  }
  EXPECT_EQ(process_list_sql(MY), "SHOW FULL PROCESSLIST");
  EXPECT_EQ(process_list_sql(PG),
            "SELECT pid, usename, datname, client_addr, state, now() - query_start AS duration, query FROM "
            "pg_stat_activity ORDER BY query_start DESC NULLS LAST");
}

}  // namespace
}  // namespace tabulo
