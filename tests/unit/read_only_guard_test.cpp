/*
 * Runs SQL statements through the read-only guard and compares the exact refusal. check_read_only
 * uses the guard's own simple reading of the text, which treats comments and literals much alike
 * for both drivers, while check_read_only_as_server follows the lexical rules of the driver's
 * server. Both return no value for a statement that passes and a message otherwise. Tables of
 * cases drive the loops, and the later tests run both checks on one statement to show where the
 * readings part.
 */
#include <gtest/gtest.h>

#include "db/query/read_only_guard.h"

namespace tabulo {
namespace {

constexpr auto PG = Driver::Postgres;
constexpr auto MY = Driver::Mysql;

// One row of the case tables. The whole message is compared, so rewording a refusal means changing
// the rows that expect it.
struct GuardCase {
  Driver driver;
  std::string sql;
  const char* refusal;  // nullptr: passes
};

// Maps a pass to a fixed word so that passes and refusals compare as plain strings and a mismatch
// prints the reason.
std::string show(const std::optional<std::string>& r) {
  return r ? *r : "<passes>";
}

TEST(ReadOnlyGuard, StatementTextLosesOuterBlanksAndTrailingSemicolons) {
  EXPECT_EQ(read_only_statement_text("  select 1 ;;  "), "select 1");
  // The semicolons are removed as one run and the blanks before them trimmed, without starting
  // over: "select 1 ; ;" loses the last semicolon, then the space, and keeps the first one.
  EXPECT_EQ(read_only_statement_text("select 1 ; ;"), "select 1 ;");
  EXPECT_EQ(read_only_statement_text("\u00a0\u2003select 1\u3000;\n"), "select 1");
  EXPECT_EQ(read_only_statement_text(" ;; "), "");
}

TEST(ReadOnlyGuard, TextualCheck) {
  const GuardCase cases[] = {
      {PG, "select 1", nullptr},
      {PG, "", "Not a read-only query (starts with )"},
      {PG, ";", "Not a read-only query (starts with )"},
      {PG, "(select 1)", nullptr},
      {PG, "select 'drop' as x", nullptr},
      {PG, "select drop_count from t", nullptr},
      {PG, "select 1 as drop", "Contains DROP"},
      {PG, "select a from t -- delete", nullptr},
      {PG, "select a from t # delete", nullptr},
      {MY, "select a from t -- delete", nullptr},
      {MY, "select a from t # delete", nullptr},
      {PG, "select /*! sleep(5) */ 1", "Calls sleep(), which has side effects"},
      {PG, "select/*x*/drop", "Not a read-only query (starts with SELECTDROP)"},
      {PG, "select a into b from t", "SELECT \u2026 INTO writes data"},
      {PG, "select a from t into", nullptr},
      {PG, "select 1 as into_x", nullptr},
      {MY, "select 1 into outfile", "SELECT \u2026 INTO writes data"},
      {MY, "select dumpfile", "SELECT \u2026 INTO writes data"},
      {PG, "explain analyze select 1", "EXPLAIN ANALYZE executes the statement"},
      {PG, "explain (analyze) select 1", "EXPLAIN ANALYZE executes the statement"},
      {PG, "explain select 1", nullptr},
      {PG, "select pg_catalog.pg_sleep(1)", "Calls pg_sleep(), which has side effects"},
      {PG, "SELECT PG_SLEEP (1)", "Calls pg_sleep(), which has side effects"},
      {PG, "select pg_advisory_lock(1)", "Calls pg_advisory_lock(), which has side effects"},
      {MY, "select sleep_for(1)", "Calls sleep_for(), which has side effects"},
      {MY, "select 1sleep(1)", "Calls sleep(), which has side effects"},
      {PG, "select replace(name, 'a', 'b') from t", nullptr},
      {PG, "select a from t where set = 2", "Contains SET"},
      {PG, "select settings from t", nullptr},
      {PG, "select a from t where x=set", nullptr},
      {PG, R"(select "update" from t)", nullptr},
      {PG, "with x as (delete from t returning id) select id from x", "Contains DELETE"},
      {PG, "show tables", nullptr},
      {PG, "values (1)", nullptr},
      {PG, "table t", nullptr},
      {PG, "select nextval('s')", nullptr},
      {PG, "select $$drop$$", nullptr},
      {PG, "select $t$ a $t$", nullptr},
      {PG, "select $t$ drop", nullptr},
      {PG, "select $1 drop", "Contains DROP"},
      {PG, "select $a-b$ drop $a-b$", "Contains DROP"},
      {MY, "desc t", nullptr},
      {MY, "describe t", nullptr},
      {PG, "desc t", "Not a read-only query (starts with DESC)"},
      {PG, "describe t", "Not a read-only query (starts with DESCRIBE)"},
      {PG, "insert into t values (1)", "Not a read-only query (starts with INSERT)"},
      {PG, "select 'it''s' , 1 as drop", "Contains DROP"},
      {PG, "select 'a\\' drop'", nullptr},
      {PG, "select \"a\\\" drop", "Contains DROP"},
      {PG, "select 'unclosed drop", nullptr},
      {PG, "select 1 /* drop", nullptr},
      {PG, "select 1 /*/ drop */ 2", nullptr},
      // Unicode: the text is lower-cased in full, and a dollar tag may hold any alphanumeric character.
      {PG, "SELECT 1 AS \u212Aey, 1 as DROP", "Contains DROP"},
      {PG, "\u0130NSERT", "Not a read-only query (starts with I)"},
      {PG, "select $tág$ drop $tág$", nullptr},
      {PG, "select $t-g$ drop $t-g$", "Contains DROP"},
  };
  // In the Unicode rows lower-casing changes lengths: U+212A shrinks to a plain k, and U+0130
  // grows to i plus a combining dot, which is why its first word is reported as just I. Positions
  // found in the lowered text therefore need not fit the original.
  for (const auto& c : cases) {
    const auto r = check_read_only(c.driver, c.sql);
    EXPECT_EQ(show(r), c.refusal ? c.refusal : "<passes>") << c.sql;
  }
}

TEST(ReadOnlyGuard, DollarTagWindowIsSixtyFourCharacters) {
  const std::string tag62(62, 'x');
  const std::string tag63(63, 'x');
  // The window includes both dollar signs: 62 + 2 = 64 still opens a quoted text that hides the
  // word, while 63 + 2 = 65 does not, so DROP is seen.
  EXPECT_FALSE(check_read_only(PG, "select $" + tag62 + "$ drop $" + tag62 + "$"));
  EXPECT_EQ(show(check_read_only(PG, "select $" + tag63 + "$ drop $" + tag63 + "$")), "Contains DROP");
  // Counted in characters, not bytes.
  const std::string wide62 = [] {
    std::string s;
    for (int i = 0; i < 62; ++i) s += "é";
    return s;
  }();
  // Each é takes two bytes in UTF-8, so this tag has 124 bytes but still 62 characters.
  EXPECT_FALSE(check_read_only(PG, "select $" + wide62 + "$ drop $" + wide62 + "$"));
}

TEST(ReadOnlyGuard, SideEffectCallIsAPrefixTestInTextOrder) {
  // sleep_for matches because it begins with sleep. It comes before pg_sleep in the list, and the
  // full name is returned, not the prefix.
  EXPECT_EQ(find_side_effect_call({"count", "sleep_for", "pg_sleep"}), "sleep_for");
  EXPECT_EQ(find_side_effect_call({"count", "now"}), std::nullopt);
  // Of a dotted name only the last part counts, blanks including U+00A0 may stand before the
  // parenthesis, and leading digits are skipped, so 3y gives y. w has no parenthesis and is left
  // out.
  EXPECT_EQ(function_calls("select a.b.c (1), x(2), 3y (4), z\u00a0(5), w"),
            (std::vector<std::string>{"c", "x", "y", "z"}));
}

// Statements that the guard reads one way and a server another: each passes the textual check and is refused
// once the text is read as the server reads it.
TEST(ReadOnlyGuard, ServerReadingRefusesWhatTheGuardCannotSee) {
  // The readings differ in a few places. In PostgreSQL '\' is a complete string, # is an operator,
  // and a dollar sign inside a name such as a$b$ opens no quote. In MySQL -- starts a comment only
  // before a blank, so --0 is two minus signs. Quoted names count as calls once decoded: \005f is
  // an underscore, and UESCAPE replaces the backslash just for the name it follows.
  const GuardCase cases[] = {
      {PG, R"(select "pg_advisory_lock"(41))", "Calls pg_advisory_lock(), which has side effects"},
      {PG, R"(select pg_catalog."pg_advisory_lock" /* c */ (41))", "Calls pg_advisory_lock(), which has side effects"},
      {PG, R"(select '\', pg_advisory_lock(43), '\')", "Calls pg_advisory_lock(), which has side effects"},
      {PG, "select 1 as a$b$, pg_advisory_lock(44)", "Calls pg_advisory_lock(), which has side effects"},
      {PG, "select 1 # (select 1 from pg_advisory_lock(45))", "Calls pg_advisory_lock(), which has side effects"},
      {PG, "select query_to_xml('select 1', true, false, '')", "Calls query_to_xml(), which has side effects"},
      {PG, R"(select "dblink_exec"('dbname=x', 'insert into t values (1)'))",
       "Calls dblink_exec(), which has side effects"},
      {PG, "/*!select $x$*/ copy (select 'hello') to '/tmp/x'", "Not a read-only query (starts with COPY)"},
      {PG, "/*!select '\\*/ copy (select 1) to program 'touch x' --'", "Not a read-only query (starts with COPY)"},
      {PG, "/*!select*/ reindex table t", "Not a read-only query (starts with REINDEX)"},
      {PG, "/*!select $x$*/ select pg_reload_conf()", "Calls pg_reload_conf(), which has side effects"},
      {PG, "select U&'\\' , pg_sleep(1) --'", "Calls pg_sleep(), which has side effects"},
      {MY, "select 1 --0 into outfile '/tmp/x'", "SELECT \u2026 INTO writes data"},
      {MY, "select 1 --1, get_lock('m', 0)", "Calls get_lock(), which has side effects"},
      {MY, "select 1 /*M!, get_lock('m1',0)*/", "Executable comments are not allowed in a read-only query"},
      {MY, "select `get_lock`('m2',0)", "Calls get_lock(), which has side effects"},
      {MY, R"(select "\"", get_lock('m3',0), "\"")", "Calls get_lock(), which has side effects"},
      {MY, "select 1 as a$b$, get_lock('m4',0)", "Calls get_lock(), which has side effects"},
      {MY, "select release_all_locks()", "Calls release_all_locks(), which has side effects"},
      {MY, "/*!99999 select '\\*/ drop table t -- '", "Executable comments are not allowed in a read-only query"},
      // Unicode-escaped names: decoded as the server decodes them, with or without UESCAPE.
      {PG, R"(select U&"pg\005fadvisory\005flock"(1))", "Calls pg_advisory_lock(), which has side effects"},
      {PG, R"(select U&"pg\+00005fsleep" (1))", "Calls pg_sleep(), which has side effects"},
      {PG, R"(select u&"pg!005fsleep" /* c */ UESCAPE '!' (1))", "Calls pg_sleep(), which has side effects"},
      {PG, R"(select U&"a\\b!!"(1) , U&"pg!005fsleep" uescape '!' (1))", "Calls pg_sleep(), which has side effects"},
      {PG, R"(select U&"pg\zzzz"(1))", "Not a single valid statement: invalid Unicode escape in a quoted name"},
      {PG, "select ts_rewrite('a'::tsquery, 'select 1')", "Calls ts_rewrite(), which has side effects"},
      {MY, "select @x := 42", "Assigns a user variable, which outlives the read-only query"},
      {MY, "select last_insert_id( 7 )", "Calls last_insert_id(), which has side effects"},
  };
  for (const auto& c : cases) {
    // The first check has to pass here, or the row would not show that the second reading is
    // needed.
    EXPECT_EQ(show(check_read_only(c.driver, c.sql)), "<passes>") << c.sql;
    const auto r = check_read_only_as_server(c.driver, c.sql);
    EXPECT_EQ(show(r), c.refusal ? c.refusal : "<passes>") << c.sql;
  }
}

TEST(ReadOnlyGuard, ServerReadingNestsPostgresComments) {
  // The guard's own reading ends the comment early and refuses; the server's reading is one comment.
  EXPECT_EQ(show(check_read_only(PG, "/* /* */ drop */ select 1")), "Not a read-only query (starts with DROP)");
  EXPECT_EQ(show(check_read_only_as_server(PG, "/* /* */ drop */ select 1")), "<passes>");
  EXPECT_EQ(show(check_read_only_as_server(PG, "select 1 /* /* */ , pg_sleep(1) */")), "<passes>");
  EXPECT_EQ(show(check_read_only_as_server(MY, "select 1 /* /* */ , sleep(1) */")),
            "Calls sleep(), which has side effects");
}

TEST(ReadOnlyGuard, ServerReadingLetsOrdinaryReadsThrough) {
  // Near misses of the refused forms, which must pass both checks. last_insert_id() without an
  // argument only reads, @x = 1 compares, := inside quotes is text, and 5--3 subtracts a negative
  // number.
  const GuardCase cases[] = {
      {PG, "select 1", nullptr},
      {PG, R"(select "update", 'it''s', E'a\'b', $$x$$, $q$y$q$ from "t" where a = $1)", nullptr},
      {PG, "select a from t -- delete\n where b = 1", nullptr},
      {PG, "select replace(x, 'a', 'b'), count(*) from s.t group by 1", nullptr},
      {PG, "with c as (select 1) select * from c", nullptr},
      {PG, "select random() order by random() limit 10", nullptr},
      {MY, "select `update`, 'it''s', \"a\\\"b\" from `t` # note", nullptr},
      {MY, "select 1 -- comment\n, 2", nullptr},
      {MY, "show full processlist", nullptr},
      {MY, "select 5--3", nullptr},
      {MY, "select last_insert_id(), @x, @x = 1, ':='", nullptr},
      {PG, R"(select U&"d\0061ta" from t)", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(check_read_only(c.driver, c.sql)), "<passes>") << c.sql;
    EXPECT_EQ(show(check_read_only_as_server(c.driver, c.sql)), "<passes>") << c.sql;
  }
}

// The names a statement qualifies, as the server reads it: the databases it can name besides the current one.
TEST(ReadOnlyGuard, ServerReadingFindsQualifiedNames) {
  // The result is sorted by bytes and keeps case, hence Shop before shop. Aliases such as o and i
  // are included, because o.id looks just like a database name with a table. Blanks and comments
  // may surround the dot, but numbers, strings, comments and a dot after a closing parenthesis
  // yield nothing.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"select * from shop.orders o join Shop.items i on i.id = o.id", {"Shop", "i", "o", "shop"}},
      {"select * from `My Db`.`t`, `a``b`.c", {"My Db", "a`b"}},
      {"select * from db . t, db2/* c */.t, db3 -- c\n .t", {"db", "db2", "db3"}},
      {"select 1.5, 2 from t where note = 'a.b' -- c.d\n", {}},
      {"select \"x\".y from t", {"x"}},
      {"select f(a).b, .5", {}},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(server_qualifiers(MY, sql), expected) << sql;
}

}  // namespace
}  // namespace tabulo
