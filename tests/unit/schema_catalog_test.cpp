/*
 * Feeds hand-written catalogue rows to the functions that turn them into schema records, and
 * checks the SQL text built for DDL, table details, time limits and search. Rows are lists of
 * optional texts read by position, so the order of the cells in each literal must match the order
 * its function expects. Several tests go on from the record to its JSON, which pins key names and
 * their order. PostgreSQL, MySQL and MariaDB differ in defaults, flags and quoting, so much is
 * checked per dialect.
 */
#include <gtest/gtest.h>

#include "db/mysql/mysql_catalog.h"
#include "db/pg/pg_catalog.h"
#include "db/schema/records.h"
#include "db/schema/search.h"

namespace tabulo {
namespace {

constexpr auto PG = Driver::Postgres;
constexpr auto MY = Driver::Mysql;
// A NULL cell as the catalogue returns it, which is distinct from an empty text in several of the
// expectations below.
const CatalogCell NUL = std::nullopt;

TEST(SchemaCatalog, ObjectsAreSortedIntoTablesViewsAndFunctions) {
  // Kinds v and m become views. The remaining rows, even with a NULL or an unknown kind such as
  // vv, land among the tables, so an object is never dropped. A NULL name turns into an empty one,
  // and row order is kept.
  const CatalogRows pg_rel = {{"a", "r"}, {"b", "v"}, {"c", "m"}, {"d", "p"}, {"e", "f"}, {NUL, NUL}, {"g", "vv"}};
  const auto pg = schema_objects_from_rows(PG, pg_rel, {{"f1"}, {NUL}});
  EXPECT_EQ(pg.tables, (std::vector<std::string>{"a", "d", "e", "", "g"}));
  EXPECT_EQ(pg.views, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(pg.functions, (std::vector<std::string>{"f1", ""}));

  // The match on VIEW is exact, so the lower-case view counts as a table. The repeated function
  // name below stays repeated.
  const CatalogRows my_rel = {{"t", "BASE TABLE"}, {"v", "VIEW"}, {"s", "SEQUENCE"}, {"w", "view"}, {"n", NUL}};
  const auto my = schema_objects_from_rows(MY, my_rel, {{"p"}, {"p"}});
  EXPECT_EQ(my.tables, (std::vector<std::string>{"t", "s", "w", "n"}));
  EXPECT_EQ(my.views, (std::vector<std::string>{"v"}));
  EXPECT_EQ(my.functions, (std::vector<std::string>{"p", "p"}));
  EXPECT_EQ(to_compact(Json(my)), R"({"tables":["t","s","w","n"],"views":["v"],"functions":["p","p"]})");
}

TEST(SchemaCatalog, MysqlColumnDefaults) {
  struct Case {
    CatalogCell def;
    CatalogCell extra;
    CatalogCell expected;
  };
  // MySQL reports a default as a bare value, so it has to be turned into SQL text.
  // DEFAULT_GENERATED, in either case, marks an expression: now() stays as it is, while uuid()
  // gains parentheses. Numbers stay bare, but 1e is no complete number and gets quotes. A text
  // with a backslash is written in hex, a\b as 61 5C 62, so that its meaning does not depend on
  // the server's backslash mode.
  const Case cases[] = {
      {NUL, "DEFAULT_GENERATED", NUL},
      {NUL, "", NUL},
      {"CURRENT_TIMESTAMP", "DEFAULT_GENERATED", "CURRENT_TIMESTAMP"},
      {"now()", "default_generated on update CURRENT_TIMESTAMP", "now()"},
      {"uuid()", "DEFAULT_GENERATED", "(uuid())"},
      {"0", "", "0"},
      {"2.50", NUL, "2.50"},
      {"-1e5", "", "-1e5"},
      {"NaN", "", "NaN"},
      {"1.", "", "1."},
      {"abc", "", "'abc'"},
      {"it's", "", "'it''s'"},
      {"", "", "''"},
      {"a\\b", "", "_utf8mb4 X'615C62'"},
      {"null", "", "NULL"},
      {"1e", "", "'1e'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysql::column_default(Dialect::Mysql, c.def, c.extra), c.expected) << c.def.value_or("<NULL>");
  }
  // MariaDB already reports SQL text, and the bare word NULL for no default.
  const Case mariadb[] = {
      {NUL, NUL, NUL},          {"NULL", "", NUL},
      {"'NULL'", "", "'NULL'"}, {"'abc'", "", "'abc'"},
      {"''", "", "''"},         {"current_timestamp()", "", "current_timestamp()"},
      {"uuid()", "", "uuid()"}, {"'a\\\\b'", "", "'a\\\\b'"},
      {"0", "", "0"},
  };
  // The dialect alone changes the outcome: uuid() stays bare here but is wrapped in parentheses
  // for MySQL.
  for (const auto& c : mariadb) {
    EXPECT_EQ(mysql::column_default(Dialect::Mariadb, c.def, c.extra), c.expected) << c.def.value_or("<NULL>");
  }
}

TEST(SchemaCatalog, MysqlStructureFromRows) {
  // The cells are position, name, type, nullable, default, comment, key and extra. The last row is
  // malformed on purpose: a position that is no number becomes 0, a NULL name an empty one, and a
  // NULL nullable flag counts as not nullable.
  const CatalogRows columns = {
      {"1", "a", "int(11)", "NO", NUL, "", "PRI", ""},
      {"2", "b", "varchar(10)", "NO", "x", "the b", "PRI", NUL},
      {"3", "c", "int", "YES", NUL, NUL, "MUL", "auto_increment"},
      {"x", NUL, NUL, NUL, NUL, NUL, NUL, NUL},
  };
  // Two foreign keys on the same column; the record has room for one, and the first row wins.
  const CatalogRows fks = {{"c", "db", "other", "id"}, {"c", "db", "second", "id"}};
  // The third cell says whether an index is non-unique, so "0" means unique. The key lists b
  // before a to differ from the column order.
  const CatalogRows indexes = {{"PRIMARY", "BTREE", "0", "b, a"}, {"ix", "HASH", "1", "c"}, {"u", "BTREE", "0", NUL}};
  const auto s = mysql::table_structure_from_rows(Dialect::Mysql, columns, fks, indexes);
  // The order comes from the PRIMARY index row, not from the order of the columns.
  EXPECT_EQ(s.primary_key, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(s.columns.size(), 4u);
  EXPECT_TRUE(s.columns[0].is_primary);
  EXPECT_TRUE(s.columns[1].is_primary);
  EXPECT_EQ(s.columns[1].default_value, "'x'");
  // For MySQL an empty comment or extra text is treated as absent.
  EXPECT_EQ(s.columns[0].comment, std::nullopt);
  EXPECT_EQ(s.columns[0].extra, std::nullopt);
  EXPECT_EQ(s.columns[2].foreign, (ForeignKeyRef{"db", "other", "id"}));
  EXPECT_EQ(s.columns[3].position, 0);
  EXPECT_EQ(s.columns[3].name, "");
  EXPECT_FALSE(s.columns[3].nullable);
  ASSERT_EQ(s.indexes.size(), 3u);
  EXPECT_TRUE(s.indexes[0].primary);
  EXPECT_TRUE(s.indexes[0].unique);
  EXPECT_FALSE(s.indexes[1].unique);
  EXPECT_EQ(s.indexes[2].columns, "");
  EXPECT_EQ(to_compact(Json(s.columns[2])),
            R"({"position":3,"name":"c","dataType":"int","nullable":true,"default":null,"comment":null,)"
            R"("extra":"auto_increment","isPrimary":false,"foreign":{"schema":"db","table":"other","column":"id"}})");
  EXPECT_EQ(to_compact(Json(s.indexes[1])),
            R"({"name":"ix","algorithm":"HASH","unique":false,"primary":false,"columns":"c","condition":null})");

  // Without a PRIMARY index row the key comes from the columns marked PRI, in column order.
  const auto no_index = mysql::table_structure_from_rows(Dialect::Mysql, columns, {}, {});
  EXPECT_EQ(no_index.primary_key, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(to_compact(Json(TableStructure{})), R"({"columns":[],"indexes":[],"primaryKey":[]})");
}

TEST(SchemaCatalog, PostgresStructureFromRows) {
  // Nullable is compared with the exact word true, so the upper-case TRUE in the last row yields a
  // column that is not nullable.
  const CatalogRows columns = {
      {"1", "id", "integer", "false", NUL, NUL, "identity"},
      {"2", "b", "integer", "true", "(id * 2)", "", "generated"},
      {"3", "r", "integer", "true", NUL, NUL, NUL},
      {"4", "s", "integer", "TRUE", NUL, NUL, NUL},
  };
  const CatalogRows pk = {{"id"}};
  const CatalogRows fks = {{"r", "public", "other", "id"}};
  // After the name and the method come the unique and primary flags, in that order. Here "true"
  // means unique, the opposite sense of the MySQL rows.
  const CatalogRows idx = {{"t_pkey", "btree", "true", "true", "id", NUL},
                           {"t_b", "gin", "true", "false", "b", "(r > 0)"}};
  const auto s = pg::table_structure_from_rows(columns, pk, fks, idx);
  EXPECT_EQ(s.primary_key, (std::vector<std::string>{"id"}));
  EXPECT_TRUE(s.columns[0].is_primary);
  EXPECT_FALSE(s.columns[0].nullable);
  EXPECT_EQ(s.columns[1].comment, "");  // empty text stays empty text on PostgreSQL
  EXPECT_EQ(s.columns[1].default_value, "(id * 2)");
  EXPECT_EQ(s.columns[2].foreign, (ForeignKeyRef{"public", "other", "id"}));
  EXPECT_FALSE(s.columns[3].nullable);
  // The method arrives in lower case and is raised to upper case, the form the MySQL rows already
  // have.
  EXPECT_EQ(s.indexes[0].algorithm, "BTREE");
  EXPECT_EQ(s.indexes[1].algorithm, "GIN");
  EXPECT_TRUE(s.indexes[1].unique);
  EXPECT_FALSE(s.indexes[1].primary);
  EXPECT_EQ(s.indexes[1].condition, "(r > 0)");
}

TEST(SchemaCatalog, FormatByteSize) {
  struct Case {
    CatalogCell in;
    const char* out;
  };
  // Sizes are rounded to whole units with halves going to the even number: 1536 is 1.5 KB and
  // gives 2, 2560 is 2.5 KB and also gives 2. Below 1024 the number is kept as it came, fraction
  // included. TB is the largest unit, so 2^50 bytes read 1024 TB. Text that is no number gives
  // NULL.
  const Case cases[] = {
      {NUL, "NULL"},
      {"abc", "NULL"},
      {"", "NULL"},
      {"0", "0 bytes"},
      {"1023", "1023 bytes"},
      {"0.5", "0.5 bytes"},
      {"1024", "1 KB"},
      {"1536", "2 KB"},
      {"2560", "2 KB"},
      {"16384", "16 KB"},
      {"1048576", "1 MB"},
      {"1073741824", "1 GB"},
      {"1099511627776", "1 TB"},
      {"1125899906842624", "1024 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql::format_byte_size(c.in), c.out) << c.in.value_or("<NULL>");
}

TEST(SchemaCatalog, TableInfoPairs) {
  const CatalogRows my = {{"InnoDB", "5", "16384", "0", "16384", NUL, "utf8mb4_general_ci", "2024-01-01 00:00:00", ""}};
  const auto pairs = mysql::table_info_from_rows(my);
  const std::vector<std::pair<std::string, std::string>> expected = {{"engine", "InnoDB"},
                                                                     {"estimated_rows", "5"},
                                                                     {"data_size", "16 KB"},
                                                                     {"index_size", "0 bytes"},
                                                                     {"total_size", "16 KB"},
                                                                     {"auto_increment", "NULL"},
                                                                     {"collation", "utf8mb4_general_ci"},
                                                                     {"created", "2024-01-01 00:00:00"},
                                                                     {"comment", "NULL"}};
  EXPECT_EQ(pairs, expected);
  // Even without a row the labels are listed, each with the word NULL as its value.
  for (const auto& [label, value] : mysql::table_info_from_rows({})) EXPECT_EQ(value, "NULL") << label;
  EXPECT_EQ(to_compact(Json(pairs)).substr(0, 28), R"([["engine","InnoDB"],["estim)");

  // The pairs follow the order of the columns selected by table_info_sql below; reordering one
  // without the other would put values under the wrong labels.
  const auto pg_pairs = pg::table_info_from_rows({{"16 kB", "8192 bytes", "8192 bytes", "-1", NUL}});
  EXPECT_EQ(pg_pairs.back(), (std::pair<std::string, std::string>{"comment", "NULL"}));
  EXPECT_EQ(pg_pairs[3], (std::pair<std::string, std::string>{"estimated_rows", "-1"}));
  // The table name is quoted twice: first as an identifier, then inside a string literal for the
  // regclass cast, where its single quote is doubled.
  EXPECT_EQ(pg::table_info_sql("s", "T'x"),
            R"(SELECT pg_catalog.pg_size_pretty(pg_catalog.pg_total_relation_size(E'"s"."T''x"'::regclass)), )"
            R"(pg_catalog.pg_size_pretty(pg_catalog.pg_relation_size(E'"s"."T''x"'::regclass)), )"
            R"(pg_catalog.pg_size_pretty(pg_catalog.pg_indexes_size(E'"s"."T''x"'::regclass)), )"
            R"((SELECT reltuples::bigint::text FROM pg_catalog.pg_class WHERE oid = E'"s"."T''x"'::regclass), )"
            R"(pg_catalog.obj_description(E'"s"."T''x"'::regclass, 'pg_class'))");
}

TEST(SchemaCatalog, PostgresDdl) {
  TableStructure s;
  s.columns = {
      ColumnInfo{1, "id", "integer", false, "0", std::nullopt, std::nullopt, true, std::nullopt},
      ColumnInfo{2, "note", "text", true, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt},
  };
  s.primary_key = {"id"};
  s.indexes = {IndexInfo{"t_pkey", "BTREE", true, true, "id", std::nullopt}};
  // The rows after the structure carry a column name, an identity code and a generation code. The
  // last argument holds complete index statements, which are appended with a semicolon. t_pkey is
  // the name the server would choose for table t, so the key needs no CONSTRAINT clause.
  const std::string ddl = pg::table_ddl("s", "t", s, {{"id", "", ""}, {"note", "", ""}},
                                        {{"CREATE INDEX t_note ON s.t USING btree (note)"}});
  EXPECT_EQ(ddl,
            "CREATE TABLE \"s\".\"t\" (\n"
            "  \"id\" integer NOT NULL DEFAULT 0,\n"
            "  \"note\" text,\n"
            "  PRIMARY KEY (\"id\")\n"
            ");\n"
            "CREATE INDEX t_note ON s.t USING btree (note);");

  // Identity and stored generated columns keep their kind; a primary key not named as the server would name
  // it keeps its name; no primary key means no key line and no trailing comma.
  TableStructure g;
  g.columns = {
      ColumnInfo{1, "a", "bigint", false, std::nullopt, std::nullopt, "identity", true, std::nullopt},
      ColumnInfo{2, "b", "integer", true, "(a * 2)", std::nullopt, "generated", false, std::nullopt},
      ColumnInfo{3, "c", "integer", false, std::nullopt, std::nullopt, "identity", false, std::nullopt},
  };
  g.primary_key = {"a"};
  g.indexes = {IndexInfo{"my key", "BTREE", true, true, "a", std::nullopt}};
  // Code a gives ALWAYS, d gives BY DEFAULT and s gives STORED. The default text of b serves as
  // its generation expression and keeps its own parentheses inside the added pair. For table g the
  // server would choose g_pkey, so "my key" has to be written out.
  EXPECT_EQ(pg::table_ddl("s", "g", g, {{"a", "a", ""}, {"b", "", "s"}, {"c", "d", ""}}, {}),
            "CREATE TABLE \"s\".\"g\" (\n"
            "  \"a\" bigint NOT NULL GENERATED ALWAYS AS IDENTITY,\n"
            "  \"b\" integer GENERATED ALWAYS AS ((a * 2)) STORED,\n"
            "  \"c\" integer NOT NULL GENERATED BY DEFAULT AS IDENTITY,\n"
            "  CONSTRAINT \"my key\" PRIMARY KEY (\"a\")\n"
            ");");
  TableStructure n;
  n.columns = {ColumnInfo{1, "x\"y", "text", true, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}};
  EXPECT_EQ(pg::table_ddl("", "T", n, {}, {}), "CREATE TABLE \"T\" (\n  \"x\"\"y\" text\n);");
  EXPECT_EQ(pg::table_ddl("s", "none", {}, {}, {}), "CREATE TABLE \"s\".\"none\" (\n\n);");
}

TEST(SchemaCatalog, MysqlDdlAndTimeLimits) {
  EXPECT_EQ(mysql::table_ddl_from_rows({{"t", "CREATE TABLE `t` (\n  `a` int\n)"}}),
            "CREATE TABLE `t` (\n  `a` int\n);");
  // A missing row, a short row and a NULL cell count as an empty statement, to which the semicolon
  // is still added.
  EXPECT_EQ(mysql::table_ddl_from_rows({}), ";");
  EXPECT_EQ(mysql::table_ddl_from_rows({{"t"}}), ";");
  EXPECT_EQ(mysql::table_ddl_from_rows({{"t", NUL}}), ";");
  EXPECT_EQ(mysql::show_create_table_sql("d", "t`"), "SHOW CREATE TABLE `d`.`t```");
  // Both limits are 30 seconds, but MySQL counts in milliseconds and MariaDB in seconds. Resetting
  // with 0 removes the limit.
  EXPECT_EQ(mysql::statement_time_limit_sql(Dialect::Mysql), "SET SESSION MAX_EXECUTION_TIME = 30000");
  EXPECT_EQ(mysql::statement_time_limit_sql(Dialect::Mariadb), "SET SESSION max_statement_time = 30");
  EXPECT_EQ(mysql::statement_time_limit_reset_sql(Dialect::Mariadb), "SET SESSION max_statement_time = 0");
  // MySQL key parts built on an expression have no column name, so the expression is shown
  // instead. MariaDB has no such catalogue column, and naming it would make the query fail.
  EXPECT_NE(mysql::structure_indexes_sql(Dialect::Mysql, "d", "t").find("COALESCE(COLUMN_NAME, EXPRESSION)"),
            std::string::npos);
  EXPECT_EQ(mysql::structure_indexes_sql(Dialect::Mariadb, "d", "t").find("EXPRESSION"), std::string::npos);
  EXPECT_EQ(dialect_of(MY, "10.11.19-MariaDB-0+deb12u1"), Dialect::Mariadb);
  EXPECT_EQ(dialect_of(MY, "8.0.36"), Dialect::Mysql);
  // The driver is decided first; the version text only separates MariaDB from MySQL.
  EXPECT_EQ(dialect_of(PG, "MariaDB"), Dialect::Postgres);
}

TEST(SchemaCatalog, SearchConditions) {
  // Percent, underscore and backslash get a backslash so that LIKE takes them literally; other
  // characters pass unchanged.
  EXPECT_EQ(escape_search_term(R"(a\b%c_d!)"), R"(a\\b\%c\_d!)");
  // Two layers of escaping: 50% becomes 50\% for LIKE, is wrapped as %50\%%, and then has its
  // backslash doubled for the E'' literal.
  EXPECT_EQ(search_pattern_literal(PG, "50%"), R"(E'%50\\%%')");
  EXPECT_EQ(search_pattern_literal(PG, ""), "E'%%'");
  // The pattern %\_% is written as the bytes 25 5C 5F 25, so no backslash has to survive MySQL's
  // string parsing.
  EXPECT_EQ(search_pattern_literal(MY, "_"), "_utf8mb4 X'255C5F25'");
  TableStructure s;
  s.columns = {ColumnInfo{1, "a", "", false, {}, {}, {}, false, {}},
               ColumnInfo{2, "b\"", "", false, {}, {}, {}, false, {}}};
  // Each column is converted to text and the tests are joined with OR. The pattern is inserted as
  // given, so it must already be an SQL literal from search_pattern_literal.
  EXPECT_EQ(search_where(PG, s, "E'%x%'"), R"(CAST("a" AS TEXT) ILIKE E'%x%' OR CAST("b""" AS TEXT) ILIKE E'%x%')");
  EXPECT_EQ(search_where(MY, s, "P"), R"(CONVERT(`a` USING utf8mb4) LIKE P OR CONVERT(`b"` USING utf8mb4) LIKE P)");
  EXPECT_EQ(search_count_sql(MY, "d", "t", "w"), "SELECT COUNT(*) FROM `d`.`t` WHERE w");
  EXPECT_EQ(to_compact(Json(SearchHit{"t", 3, "w"})), R"({"table":"t","count":3,"whereSql":"w"})");
}

}  // namespace
}  // namespace tabulo
