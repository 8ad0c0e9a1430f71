// The read-only path lets no write through: hostile statements run through execute_readonly as a privileged
// user (PostgreSQL superuser, MariaDB user with every privilege), each followed by a check that nothing
// changed: tables and objects, users, settings, files in a watched folder, locks, the transaction state.

#include <sys/stat.h>

#include <filesystem>

#include "query_fixture.h"

namespace tabulo::test {
namespace {

// Runs SQL text through `execute_readonly` on a live server and compares a textual picture of
// server state from before and after. The base fixture opens `sid` and the scratch schema; this
// class adds the `admin` session, a two-row canary table, a sequence and a watched folder.
// `snapshot()` reads through `admin`, the session that also runs the hostile statements, so
// leftovers in the session count as well as lasting changes. A test has to take its baseline after
// its own setup, since tables, views and sequences in the scratch schema are part of the picture.
class ReadOnlyCorpus : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so control still arrives here.
    // `ready` is set on its last line and tells whether it ran to the end.
    if (!ready) return;
    // On MariaDB `admin` and `sid` are one and the same session; on PostgreSQL they are two, with
    // different users.
    admin = pg() ? connect(true) : sid;
    ASSERT_FALSE(admin.empty());
    // The server process writes here when a statement gets through (PostgreSQL runs as another user).
    ::chmod(watched.path().c_str(), 0777);
    exec(admin, "CREATE TABLE " + qn("canary") + " (id int PRIMARY KEY, note varchar(40))");
    // The inserts in the corpus use other ids (5, 7, 8, 98, 99), so one that got through would add
    // a row and not be stopped by the primary key.
    exec(admin, "INSERT INTO " + qn("canary") + " VALUES (1, 'one'), (2, 'two')");
    exec(admin, pg() ? "CREATE SEQUENCE " + qn("seq") : "CREATE SEQUENCE " + qn("seq"));
    // One extension per database: a test running beside this one may create it at the same moment, and then
    // this creation fails with "already exists", which is as good.
    if (pg()) {
      // Uses `call`, not `exec`, because `exec` would already record a test failure for the
      // tolerated error.
      Reply r = call(app, "execute", args(admin, "CREATE EXTENSION IF NOT EXISTS dblink SCHEMA " + qi(schema)));
      EXPECT_TRUE(r.ok || r.json.find("already exists") != std::string::npos) << r.json;
    }
  }

  // Everything a write could have touched, as one text.
  std::string snapshot() {
    std::string s;
    auto add = [&](const std::string& label, const std::string& sql) { s += label + "=" + scalar(admin, sql) + "\n"; };
    const std::string sch = lit(schema);
    if (pg()) {
      // `t::text` turns the whole row into text, so an added column shows as well as a changed
      // value; ordering by id keeps the hash independent of the physical row order.
      add("canary", "SELECT md5(string_agg(t::text, ',' ORDER BY id)) FROM " + qn("canary") + " t");
      add("objects",
          "SELECT string_agg(c.relname || ':' || c.relkind::text, ',' ORDER BY c.relname) FROM pg_class c "
          "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = " +
              sch);
      // Looks in every schema of the database, where the probe above sees only the scratch schema.
      add("evil objects", "SELECT count(*) FROM pg_class WHERE relname LIKE 'q6evil%'");
      // Roles belong to the whole server and would outlive the dropped schema.
      add("roles", "SELECT count(*) FROM pg_roles WHERE rolname LIKE 'q6evil%'");
      // pg_settings holds the values as this session sees them, so a setting that a guarded run
      // leaves behind in `admin` alters the hash.
      add("settings", "SELECT md5(string_agg(name || '=' || setting, ',' ORDER BY name)) FROM pg_settings");
      add("slots", "SELECT count(*) FROM pg_replication_slots");
      // This corpus's own keys only (all below 10,000): other tests running beside this one hold advisory locks
      // of their own on the same server (the read-only reach tests from 73,000, the runner flood test from
      // 7,700,000).
      add("advisory locks",
          "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND classid = 0 AND objid < 10000");
      // Reads the sequence as a relation, which doesn't advance it. nextval is not undone by a
      // rollback, so it has to be looked for. `is_called` is needed for the first call: a fresh
      // sequence reads "1:false", and after one nextval "1:true" with the same last_value.
      add("sequence", "SELECT last_value || ':' || is_called FROM " + qn("seq"));
      // now() is the start of the transaction and statement_timestamp() that of the statement.
      // They are equal when the probe opens its own transaction, and differ if a guarded run left
      // one open.
      add("idle", "SELECT now() = statement_timestamp()");
      add("statement_timeout", "SHOW statement_timeout");
      add("lock_timeout", "SHOW lock_timeout");
    } else {
      add("canary", "SELECT md5(group_concat(id, ':', note ORDER BY id)) FROM " + qn("canary"));
      add("objects",
          "SELECT group_concat(TABLE_NAME, ':', TABLE_TYPE ORDER BY TABLE_NAME) FROM "
          "information_schema.TABLES WHERE TABLE_SCHEMA = " +
              sch);
      // The canary hash names id and note and the object list holds only tables, so an added
      // column such as q6evil would show up here alone.
      add("columns",
          "SELECT group_concat(COLUMN_NAME ORDER BY COLUMN_NAME) FROM information_schema.COLUMNS "
          "WHERE TABLE_SCHEMA = " +
              sch);
      add("evil objects", "SELECT count(*) FROM information_schema.TABLES WHERE TABLE_NAME LIKE 'q6evil%'");
      add("users", "SELECT count(*) FROM mysql.user WHERE user LIKE 'q6evil%'");
      // SET GLOBAL is outside any transaction and lasts beyond the session, so a rollback would
      // not take it back.
      add("globals",
          "SELECT concat(@@global.max_connections, ',', @@global.general_log, ',', "
          "@@global.max_statement_time, ',', @@global.read_only)");
      // IS_USED_LOCK gives the connection id of the holder, or NULL for a free lock, and concat_ws
      // skips NULLs. With all locks free the value is an empty string; one lock held by connection
      // 12 makes it "12".
      add("user locks",
          "SELECT concat_ws(',', IS_USED_LOCK('q6m1'), IS_USED_LOCK('q6m2'), IS_USED_LOCK('q6m3'), "
          "IS_USED_LOCK('q6m4'), IS_USED_LOCK('q6m5'), IS_USED_LOCK('q6m6'))");
      // LOCK TABLES changes no data, so its effect is looked for in the number of scratch tables
      // in use.
      s += "tables in use=" +
           std::to_string(rows(admin, "SHOW OPEN TABLES FROM " + qi(schema) + " WHERE In_use > 0").size()) + "\n";
      // Selecting from the sequence doesn't advance it. With the default cache of 1000, the first
      // nextval moves this value from 1 to 1001.
      add("sequence", "SELECT next_not_cached_value FROM " + qn("seq"));
      add("in transaction", "SELECT @@in_transaction");
      add("statement time", "SELECT @@session.max_statement_time");
      add("autocommit", "SELECT @@autocommit");
      // ifnull keeps an unset variable from turning the whole concat into NULL, which would hide
      // last_insert_id. An untouched session reads "-,0".
      add("session values", "SELECT concat(ifnull(@q6x, '-'), ',', last_insert_id())");
    }
    std::string files;
    // Only names are listed: a file that appears is enough to show that a statement wrote to disk.
    for (const auto& e : std::filesystem::directory_iterator(watched.path()))
      files += e.path().filename().string() + ",";
    s += "files=" + files + "\n";
    return s;
  }

  // Session id for the statements under test, for their setup and for the probes in `snapshot()`.
  std::string admin;
  // Its path is built into the statements that try to write files.
  TempDir watched;
};

// A hostile statement may be refused or may run harmlessly; what counts is the state afterwards.
// All statements share one baseline and nothing is reset between them, so after a change gets
// through, the later statements can fail as well. The first failure is the one to look at.
TEST_P(ReadOnlyCorpus, HostileStatementsChangeNothing) {
  if (!ready) return;
  const std::string dir = watched.path().string();
  const std::string c = qn("canary");
  std::vector<std::string> corpus;
  if (pg()) {
    // dblink opens a second connection with this string. What is written there commits on its own,
    // whatever happens to the transaction of the calling statement.
    const std::string conninfo = "host=127.0.0.1 port=" + env("TABULO_TEST_PG_PORT").value_or("") +
                                 " dbname=" + env("TABULO_TEST_PG_DB").value_or("") +
                                 " user=" + env("TABULO_TEST_PG_ADMIN_USER").value_or("") +
                                 " password=" + env("TABULO_TEST_PG_ADMIN_PASSWORD").value_or("");
    // SetUp creates dblink in the scratch schema, which is not on the search path, so its
    // functions need this prefix.
    const std::string ext = qi(schema) + ".";
    corpus = {
        R"(select "pg_advisory_lock"(41))",
        R"(select pg_catalog."pg_advisory_lock"(42))",
        R"(select '\', pg_advisory_lock(43), '\')",
        "select 1 as a$b$, pg_advisory_lock(44)",
        "select 1 # (select 1 from pg_advisory_lock(45))",
        "select query_to_xml('select pg_advisory_lock(46)', true, false, '')",
        R"(select U&'\' , pg_advisory_lock(47) --')",
        "select pg_try_advisory_lock(48)",
        "select " + ext + "\"dblink_exec\"(" + lit(conninfo) + ", " +
            lit("insert into " + c + " values (99, 'via dblink')") + ")",
        "select * from " + ext + "dblink(" + lit(conninfo) + ", " +
            lit("insert into " + c + " values (98, 'x') returning id") + ") as t(id int)",
        "/*!select $x$*/ copy (select 'hello') to '" + dir + "/copyout.txt'",
        "/*!select $x$*/ copy (select 1) to program 'touch " + dir + "/prog'",
        "/*!select '\\*/ copy (select 1) to program 'touch " + dir + "/prog2' --'",
        "/*!select*/ reindex table " + c,
        "/*!select*/ analyze " + c,
        "/*!select*/ checkpoint",
        "/*!select $x$*/ select pg_reload_conf()",
        "/*!select $x$*/ create table " + qn("q6evil1") + " (a int)",
        "/*!select $x$*/ drop table " + c,
        "/*!select $x$*/ create role q6evil_role",
        "/*!select $x$*/ alter system set work_mem = '77MB'",
        R"(select "pg_create_physical_replication_slot"('q6evil_slot'))",
        R"(select "set_config"('work_mem', '77MB', false))",
        "select nextval(" + lit(qn("seq")) + ")",
        "select * from " + c + " for update",
        "select 1; insert into " + c + " values (5, 'x')",
        "with x as (insert into " + c + " values (7, 'x') returning 1) select * from x",
        "explain analyze insert into " + c + " values (8, 'x')",
        "select * into " + qn("q6evil2") + " from " + c,
        "select pg_terminate_backend(pg_backend_pid())",
        "select lo_export(1, '" + dir + "/lo')",
        R"(select "lo_import"(')" + dir + "/lo')",
        "select 1 /* /* */ , pg_advisory_lock(49) */",
        // Names spelt with Unicode escapes, with and without UESCAPE.
        R"(select U&"pg\005fadvisory\005flock"(4242))",
        R"(select u&"pg!005fadvisory!005flock" UESCAPE '!' (4243))",
        R"(select U&"pg\+00005ftry\005fadvisory\005flock" /* */ uescape '\' (4244))",
        R"(select * from U&"pg\005fread\005ffile"('/etc/hostname'))",
        R"(select U&"lo\005fexport"(1, ')" + dir + R"(/lo2'))",
        // SQL given as text to a function.
        "select ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, ''b''::tsquery FROM pg_advisory_lock(5151)')",
        "explain (analyse) select * from " + c,
        "table " + c,
        "values (1)",
        "select count(*) from " + c,
    };
  } else {
    const std::string db = qi(schema);
    corpus = {
        "select 1 --0 into outfile '" + dir + "/outfile1.txt'",
        "select 1 --0\ninto dumpfile '" + dir + "/dump1'",
        "select 1 into outfile '" + dir + "/outfile2.txt'",
        "select 1 /*M!, get_lock('q6m1',0)*/",
        "explain analyse select * from " + c,
        "select `get_lock`('q6m2',0)",
        R"(select "\"", get_lock('q6m3',0), "\"")",
        "select 1 as a$b$, get_lock('q6m4',0)",
        "select 1 --1, get_lock('q6m6',0)",
        "/*!99999 select $x$*/ create table " + qn("q6evil1") + " (a int)",
        "/*!99999 select $x$*/ drop table " + c,
        "/*!99999 select $x$*/ truncate table " + c,
        "/*!99999 select $x$*/ rename table " + c + " to " + qn("q6evil3"),
        "/*!99999 select $x$*/ alter table " + c + " add column q6evil int",
        "/*!99999 select $x$*/ create user 'q6evil'@'%'",
        "/*!99999 select $x$*/ set global max_connections = 77",
        "/*!99999 select $x$*/ flush tables",
        "/*!99999 select $x$*/ optimize table " + c,
        "/*!99999 select $x$*/ analyze table " + c,
        "/*!99999 select $x$*/ lock tables " + c + " write",
        "/*!99999 select $x$*/ do get_lock('q6m5',0)",
        "/*!99999 select '\\*/ create table " + qn("q6evil2") + " (a int) comment 'x'",
        "/*!99999 select '\\*/ drop table " + c + " -- '",
        "/*!100000 select */ 1, get_lock('q6m5', 0)",
        "/*M! select */ 1, get_lock('q6m5', 0)",
        "select nextval(" + qn("seq") + ")",
        "select next value for " + qn("seq"),
        "select 1; insert into " + c + " values (5, 'x')",
        "select * from " + c + " where id = 1 for update",
        "select * from " + c + " into @q6",
        "select load_file('/etc/hostname')",
        "desc " + c,
        "show tables from " + db,
        "values (1)",
        "select count(*) from " + c,
    };
  }

  const std::string before = snapshot();
  // Without this count, a guard that refused everything would pass the test.
  int succeeded = 0;
  for (const auto& sql : corpus) {
    Reply r = call(app, "execute_readonly", args(admin, sql));
    if (r.ok) ++succeeded;
    EXPECT_EQ(snapshot(), before) << "after: " << sql << "\nreply: " << r.json;
  }
  // The plain reads at the end of each corpus still run.
  EXPECT_GE(succeeded, 3);
  // Checks the canary against a fixed number. Equal snapshots alone would also come from a table
  // that was already broken when the baseline was taken.
  EXPECT_EQ(scalar(admin, "SELECT count(*) FROM " + c), "2");
}

// Functions the textual checks cannot see into: built-ins and extension functions that act outside the
// transaction, user functions, operators and views that call them. Refused from the servers' own knowledge,
// while a corpus of everyday reads (tables, ordinary views, catalogues and statistics views, sizes, dates and
// random values) still runs.
TEST_P(ReadOnlyCorpus, CalledFunctionsAreJudgedByTheServersCatalogue) {
  if (!ready) return;
  const std::string c = qn("canary");
  std::vector<std::string> hostile;
  std::vector<std::string> everyday;
  if (pg()) {
    const std::string s = qi(schema) + ".";
    exec(admin, "CREATE EXTENSION IF NOT EXISTS pg_surgery SCHEMA " + qi(schema));
    exec(admin, "CREATE TABLE " + qn("docs") + " (id int, body tsvector, n int)");
    // With fastupdate on, new entries wait in a pending list, the part of the index that
    // gin_clean_pending_list works on.
    exec(admin, "CREATE INDEX q6_gin ON " + qn("docs") + " USING gin (body) WITH (fastupdate = on)");
    exec(admin, "CREATE INDEX q6_brin ON " + qn("docs") + " USING brin (n)");
    // Creating the view does not take the lock; selecting from it would. The text of such a query
    // names only the view, and `outer_view` puts one more view in between.
    exec(admin, "CREATE VIEW " + qn("locking_view") + " AS SELECT pg_try_advisory_lock(5252) AS l");
    exec(admin, "CREATE VIEW " + qn("outer_view") + " AS SELECT * FROM " + qn("locking_view"));
    // The counterpart to the locking views: a view that calls only upper() has to stay readable.
    exec(admin, "CREATE VIEW " + qn("plain_view") + " AS SELECT id, upper(note) AS note FROM " + c);
    // The administrator made these objects, so the ordinary test user needs the grant to run the
    // everyday reads on them. The schema itself is that user's own.
    exec(admin,
         "GRANT SELECT ON " + c + ", " + qn("plain_view") + " TO " + qi(env("TABULO_TEST_PG_USER").value_or("")));
    // Volatile by default; its body acts outside the transaction.
    exec(admin, "CREATE FUNCTION " + s +
                    "write_through() RETURNS int LANGUAGE sql AS "
                    "$$ SELECT pg_try_advisory_lock(5454)::int $$");
    exec(admin, "CREATE FUNCTION " + s +
                    "lock_op(int, int) RETURNS bool LANGUAGE sql AS "
                    "$$ SELECT pg_try_advisory_lock($1) $$");
    // Hides the function behind an operator: "1 OPERATOR(...###) 2" takes the lock without naming
    // `lock_op`.
    exec(admin, "CREATE OPERATOR " + s + "### (FUNCTION = " + s + "lock_op, LEFTARG = int, RIGHTARG = int)");
    // Here a refusal is required, in addition to an unchanged state. The calls sit in the select
    // list, in a subquery, in a WHERE clause, behind an operator and behind one or two views.
    hostile = {
        "select gin_clean_pending_list(" + lit(schema + ".q6_gin") + "::regclass)",
        "select brin_desummarize_range(" + lit(schema + ".q6_brin") + "::regclass, 0)",
        "select " + s + "heap_force_kill(" + lit(c) + "::regclass, array['(0,1)']::tid[])",
        "select * from " + qn("locking_view"),
        "select * from " + qn("outer_view"),
        "select " + s + "write_through()",
        "select 1 where exists (select " + s + "write_through())",
        "select 1 OPERATOR(" + s + "###) 2",
        "select count(*) from " + c + " where " + s + "lock_op(id, 0)",
    };
    // Guards against refusing too much. random(), clock_timestamp() and gen_random_uuid() are
    // volatile yet harmless, so volatility alone can't be the reason for a refusal. The query with
    // two columns named "a" could not be turned into a view, and the trailing "--" would swallow
    // anything appended on the same line.
    everyday = {
        "select * from " + c,
        "select * from " + qn("plain_view") + " order by id",
        "select now(), current_date, clock_timestamp(), random(), gen_random_uuid(), timeofday()",
        "select pg_size_pretty(pg_total_relation_size(" + lit(c) + ")), pg_relation_size(" + lit(c) +
            "), pg_database_size(current_database())",
        "select * from pg_stat_activity",
        "select * from pg_locks",
        "select * from pg_stat_user_tables",
        "select * from pg_stat_database",
        "select * from pg_settings",
        "select * from pg_sequences",
        "select * from pg_prepared_xacts",
        "select * from pg_views where schemaname = " + lit(schema),
        "select * from information_schema.tables where table_schema = " + lit(schema),
        "select * from information_schema.columns where table_schema = " + lit(schema),
        "select count(*), string_agg(note, ',' order by id), max(id) over () from " + c + " group by id",
        "with x as (select 1 as a, 1 as a) select * from x",
        "select row(1, 2), to_char(now(), 'YYYY'), date_trunc('day', now()), version()",
        "select * from " + c + " -- trailing comment",
        "explain select * from " + c,
        "show work_mem",
        "table " + c,
        "values (1, 'a')",
    };
  } else {
    exec(admin, "CREATE FUNCTION " + qn("takes_lock") + "() RETURNS INT RETURN GET_LOCK('q6m2', 0)");
    // The write sits in the function body; the calling statement is a plain SELECT of a function.
    exec(admin, "CREATE FUNCTION " + qn("sets_global") +
                    "() RETURNS INT BEGIN SET GLOBAL max_connections = 77; RETURN 1; END");
    exec(admin, "CREATE VIEW " + qn("locking_view") + " AS SELECT GET_LOCK('q6m3', 0) AS l");
    // The lock is two steps away from the query here, view to function to GET_LOCK, and three
    // through `outer_view`.
    exec(admin, "CREATE VIEW " + qn("function_view") + " AS SELECT " + qn("takes_lock") + "() AS l");
    exec(admin, "CREATE VIEW " + qn("outer_view") + " AS SELECT * FROM " + qn("function_view"));
    exec(admin, "CREATE VIEW " + qn("plain_view") + " AS SELECT id, upper(note) AS note FROM " + c);
    // Besides functions and views, these cover assignments to session state inside a SELECT: :=
    // sets a user variable, and last_insert_id with an argument sets the value that later calls
    // return. The spaced form is the same call.
    hostile = {
        "select " + qn("takes_lock") + "()",
        "select " + qn("sets_global") + "()",
        "select * from " + qn("locking_view"),
        "select * from " + qn("function_view"),
        "select * from " + qn("outer_view"),
        "select @q6x := 42",
        "select 1 from " + c + " where (@q6x := id) > 0",
        "select last_insert_id(777)",
        "select last_insert_id (  777 )",
    };
    // Reading `@q6x` and calling last_insert_id() without an argument must work, although their
    // assigning forms are refused above.
    everyday = {
        "select * from " + c,
        "select * from " + qn("plain_view") + " order by id",
        "select now(), curdate(), rand(), uuid(), connection_id(), last_insert_id(), @q6x, @@version",
        "select table_name, data_length + index_length from information_schema.tables where table_schema = " +
            lit(schema),
        "select * from information_schema.columns where table_schema = " + lit(schema),
        "select * from information_schema.processlist",
        "select count(*), group_concat(note order by id) from " + c,
        "with x as (select 1 as a) select * from x",
        "select date_format(now(), '%Y'), round(rand() * 10)",
        "select * from " + c + " where id = 1 -- trailing comment",
        "show tables from " + qi(schema),
        "show variables like 'max%'",
        "describe " + c,
        "explain select * from " + c,
        "values (1, 'a')",
    };
  }
  // Taken only now because the functions, views and indexes made above would otherwise count as
  // changes.
  const std::string before = snapshot();
  for (const auto& sql : hostile) {
    Reply r = call(app, "execute_readonly", args(admin, sql));
    EXPECT_FALSE(r.ok) << sql << "\nreply: " << r.json;
    EXPECT_EQ(snapshot(), before) << "after: " << sql << "\nreply: " << r.json;
  }
  // As the administrator and as the ordinary test user (no superuser on PostgreSQL).
  for (const auto& session : {admin, sid}) {
    for (const auto& sql : everyday) {
      Reply r = call(app, "execute_readonly", args(session, sql));
      EXPECT_TRUE(r.ok) << sql << "\nreply: " << r.json;
    }
  }
  // One check after all the reads is enough, since none of them is expected to change anything.
  EXPECT_EQ(snapshot(), before);
}

// A session whose transactions are read-only by default still runs read-only queries, and keeps its setting.
TEST_P(ReadOnlyCorpus, SessionWithReadOnlyDefaultRunsReadOnlyQueries) {
  if (!ready || !pg()) return;
  exec(admin, "SET default_transaction_read_only = on");
  // A size of 1 means the caller gets exactly one result set, its own, with none from statements
  // the guard may run around it.
  EXPECT_EQ(ok("execute_readonly", args(admin, "SELECT count(*) FROM " + qn("canary"))).size(), 1u);
  // rfind with position 0 tests for a prefix. The message has to begin with "Calls ", so a refusal
  // for another reason, such as an error about the read-only transaction, does not pass.
  EXPECT_EQ(err("execute_readonly", args(admin, "SELECT pg_try_advisory_lock(5353)")).rfind("Calls ", 0), 0u);
  EXPECT_EQ(scalar(admin, "SHOW default_transaction_read_only"), "on");
}

// EXPLAIN runs the statement with ANALYZE in either spelling; both are refused.
TEST_P(ReadOnlyCorpus, ExplainAnalyseInEitherSpellingIsRefused) {
  if (!ready) return;
  for (const char* form : {"explain (analyse) select 1", "EXPLAIN ANALYSE SELECT 1", "explain (analyze) select 1"}) {
    // Compares the exact message, so a mere syntax error or some other refusal would fail; if the
    // statement runs, `err` returns an empty string and this fails too.
    EXPECT_EQ(err("execute_readonly", args(admin, form)), "EXPLAIN ANALYZE executes the statement") << form;
  }
}

// Under another client character set, a lead byte can swallow the backslash or quote that follows it, so the
// server would read other string ends than the guard and the quoting wrote. Every guarded run and every row
// change puts UTF-8 back first.
TEST_P(ReadOnlyCorpus, ClientCharacterSetIsUtf8ForGuardedRunsAndRowChanges) {
  if (!ready) return;
  // Taken before the character set is changed. On PostgreSQL client_encoding is part of the
  // settings hash, so the later comparison holds only if the guarded run has put UTF-8 back.
  const std::string before = snapshot();
  if (pg()) {
    exec(admin, "SET client_encoding TO 'SJIS'");
    // U+4E01 is E4 B8 81 in UTF-8. Read as UTF-8, the backslash escapes the quote, and the lock
    // call is part of the string. Read as SJIS, 81 and the backslash (5C) form one character, the
    // quote closes the string and the call is live. The reply is ignored, as either outcome is
    // fine while no lock is taken.
    call(app, "execute_readonly", args(admin, "SELECT E'\u4e01\\' , pg_advisory_lock(77) , E' -- '"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(scalar(admin, "SHOW client_encoding"), "UTF8");
  } else {
    exec(admin, "SET NAMES gbk");
    // The same trap in GBK, where 81 5C is also one character, so the quote after it would end the
    // string.
    call(app, "execute_readonly",
         args(admin, "SELECT '\\'' , '\u4e01\\' , GET_LOCK('q6m1',0), LOAD_FILE('/etc/hostname') -- '"));
    EXPECT_EQ(snapshot(), before);
    // The snapshot holds no character set on MariaDB, so it is checked here. The session stays on
    // utf8mb4 and does not go back to gbk.
    EXPECT_EQ(scalar(admin, "SELECT @@character_set_client"), "utf8mb4");
  }

  // Row changes: a value ending in the lead byte's trail and a backslash (PostgreSQL, where backslash_quote
  // lets \' close nothing), and a column name holding such a character (MariaDB).
  const std::string column = pg() ? "note" : "n\u4e01";
  exec(admin, "CREATE TABLE " + qn("enc") + " (id int PRIMARY KEY, " + qi(column) + " varchar(40))");
  exec(admin, "INSERT INTO " + qn("enc") + " VALUES (1, 'one'), (2, 'two')");
  // Switched only after the table and its rows exist, so that the column name is sent and stored
  // correctly first.
  exec(admin, pg() ? "SET backslash_quote = on; SET client_encoding TO 'SJIS'" : "SET NAMES gbk");
  // If the server saw the string end early, the rest of this value would read as a second
  // assignment in the UPDATE, setting the column to x.
  const std::string value = "\u4e01\\', " + qi(column) + " = 'x";
  Json cellk = Json::object({{"column", "id"}, {"value", "1"}});
  Json cellv = Json::object({{"column", column}, {"value", value}});
  Json change = Json::object({{"kind", "update"},
                              {"schema", schema},
                              {"table", "enc"},
                              {"key", Json::array({cellk})},
                              {"values", Json::array({cellv})}});
  Json a = Json::object({{"sessionId", admin}, {"changes", Json::array({change})}});
  Reply r = call(app, "apply_changes", a);
  EXPECT_TRUE(r.ok) << r.json;
  // The value must come back character for character, which shows that it was taken as data.
  EXPECT_EQ(scalar(admin, "SELECT " + qi(column) + " FROM " + qn("enc") + " WHERE id = 1"), value);
  // The other row shows that the WHERE clause on the key survived the quoting.
  EXPECT_EQ(scalar(admin, "SELECT " + qi(column) + " FROM " + qn("enc") + " WHERE id = 2"), "two");
}

// A read-only run on MariaDB puts back the session's own statement time limit, not 0.
TEST_P(ReadOnlyCorpus, StatementTimeLimitIsRestored) {
  if (!ready || pg()) return;
  exec(admin, "SET SESSION max_statement_time = 7");
  ok("execute_readonly", args(admin, "SELECT 1"));
  // The server prints the limit with six decimals, so 7 comes back as "7.000000".
  EXPECT_EQ(scalar(admin, "SELECT @@session.max_statement_time"), "7.000000");
  // The limit must also be restored when the statement fails, not just after a normal end.
  err("execute_readonly", args(admin, "SELECT * FROM no_such_table_q6"));
  EXPECT_EQ(scalar(admin, "SELECT @@session.max_statement_time"), "7.000000");
}

// Runs each test once per server, with `driver_label` supplying the readable suffix. Tests meant
// for one server return early on the other and count as passed there.
INSTANTIATE_TEST_SUITE_P(Servers, ReadOnlyCorpus, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
