import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Driver } from "../types";
import { applyRowLimit, isReadOnlySql, splitStatements, statementAt } from "./statements";

const BOTH: Driver[] = ["postgres", "mysql"];
type On = Driver | "both";
const drivers = (on: On): Driver[] => (on === "both" ? BOTH : [on]);
const texts = (sql: string, d: Driver) => splitStatements(sql, d).map((s) => s.text);

describe("splitStatements", () => {
  it("keeps where each statement lies, in UTF-16 units", () => {
    for (const d of BOTH) {
      expect(splitStatements("SELECT 1; SELECT 2", d)).toEqual([
        { text: "SELECT 1", from: 0, to: 8 },
        { text: "SELECT 2", from: 10, to: 18 },
      ]);
      // a comment before a statement belongs to it; astral characters count two units
      expect(splitStatements("-- note\nSELECT '😀';\n  SELECT 2  ", d)).toEqual([
        { text: "-- note\nSELECT '😀'", from: 0, to: 19 },
        { text: "SELECT 2", from: 23, to: 31 },
      ]);
    }
  });

  // [on, text, the statements' texts]
  const cases: [On, string, string[]][] = [
    ["both", "SELECT 1;;SELECT 2", ["SELECT 1", "SELECT 2"]],
    ["both", ";", []],
    ["both", "  ;\n ; ", []],
    ["both", "-- only a comment", []],
    ["both", "/* only */;", []],
    ["both", "SELECT 1; /* tail */ -- more", ["SELECT 1"]],
    ["both", "SELECT 'a;b'; SELECT 2", ["SELECT 'a;b'", "SELECT 2"]],
    ["both", "SELECT 'it''s'; SELECT 2", ["SELECT 'it''s'", "SELECT 2"]],
    ["both", "SELECT 1 /* ; */; SELECT 2", ["SELECT 1 /* ; */", "SELECT 2"]],
    ["both", "SELECT 1 -- ;\n; SELECT 2", ["SELECT 1 -- ;", "SELECT 2"]],
    ["both", "SELECT 'abc; SELECT 2", ["SELECT 'abc; SELECT 2"]],
    ["both", "SELECT /* abc; SELECT 2", ["SELECT /* abc; SELECT 2"]],
    // PostgreSQL
    ["postgres", 'SELECT "a;b"; SELECT 2', ['SELECT "a;b"', "SELECT 2"]],
    ["postgres", 'SELECT "a\\"; SELECT 2', ['SELECT "a\\"', "SELECT 2"]],
    ["postgres", "SELECT 'a\\'b'; SELECT 2", ["SELECT 'a\\'b'; SELECT 2"]],
    ["postgres", "SELECT E'a\\'b'; SELECT 2", ["SELECT E'a\\'b'", "SELECT 2"]],
    ["postgres", "SELECT e'\\\\'; SELECT 2", ["SELECT e'\\\\'", "SELECT 2"]],
    ["postgres", "SELECT 5 # 3; SELECT 1", ["SELECT 5 # 3", "SELECT 1"]],
    ["postgres", "SELECT `a; b`", ["SELECT `a", "b`"]],
    ["postgres", "SELECT $1; SELECT 2", ["SELECT $1", "SELECT 2"]],
    [
      "postgres",
      "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql; SELECT 2",
      ["CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql", "SELECT 2"],
    ],
    ["postgres", "DO $body$ BEGIN; $x$ ; END $body$; SELECT 2", ["DO $body$ BEGIN; $x$ ; END $body$", "SELECT 2"]],
    ["postgres", "DO $fn1$ a; $fn $fn1$; SELECT 2", ["DO $fn1$ a; $fn $fn1$", "SELECT 2"]],
    ["postgres", "SELECT $$ a; b", ["SELECT $$ a; b"]],
    ["postgres", "SELECT a$$b; SELECT $$;$$", ["SELECT a$$b", "SELECT $$;$$"]],
    ["postgres", "SELECT 1 AS a\u00a0$$; SELECT $$x$$", ["SELECT 1 AS a\u00a0$$", "SELECT $$x$$"]],
    ["postgres", "/* a /* b; */ c; */ SELECT 1; SELECT 2", ["/* a /* b; */ c; */ SELECT 1", "SELECT 2"]],
    ["postgres", "SELECT 1 -- x\rSELECT 2; SELECT 3", ["SELECT 1 -- x\rSELECT 2", "SELECT 3"]],
    ["postgres", "SELECT 1--1; SELECT 2", ["SELECT 1--1; SELECT 2"]],
    ["postgres", "/*!40101 SET NAMES utf8 */;", []],
    // SQL-standard routine bodies: their statements belong to the CREATE
    [
      "postgres",
      "CREATE FUNCTION f(a int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT a; SELECT CASE WHEN a > 0 THEN 1 END; END; SELECT 2",
      ["CREATE FUNCTION f(a int) RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT a; SELECT CASE WHEN a > 0 THEN 1 END; END", "SELECT 2"],
    ],
    [
      "postgres",
      "create or replace procedure p() language sql begin atomic insert into t values (1); /* ; */ end; select 2",
      ["create or replace procedure p() language sql begin atomic insert into t values (1); /* ; */ end", "select 2"],
    ],
    ["postgres", "CREATE FUNCTION f() RETURNS int LANGUAGE sql RETURN 1; SELECT 2", ["CREATE FUNCTION f() RETURNS int LANGUAGE sql RETURN 1", "SELECT 2"]],
    // BEGIN elsewhere is a statement of its own, and ATOMIC a plain word
    ["postgres", "BEGIN; SELECT 1; END; SELECT atomic FROM t; SELECT 2", ["BEGIN", "SELECT 1", "END", "SELECT atomic FROM t", "SELECT 2"]],
    ["postgres", "CREATE TABLE begin_atomic (a int); BEGIN; SELECT 2", ["CREATE TABLE begin_atomic (a int)", "BEGIN", "SELECT 2"]],
    ["postgres", "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1;", ["CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1;"]],
    ["mysql", "CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1; END", ["CREATE FUNCTION f() RETURNS int BEGIN ATOMIC SELECT 1", "END"]],
    // MySQL
    ["mysql", 'SELECT "a;b"; SELECT 2', ['SELECT "a;b"', "SELECT 2"]],
    ["mysql", 'SELECT "a\\"; SELECT 2', ['SELECT "a\\"; SELECT 2']],
    ["mysql", "SELECT 'a\\'b'; SELECT 2", ["SELECT 'a\\'b'", "SELECT 2"]],
    ["mysql", "SELECT `a\\`; SELECT 2", ["SELECT `a\\`", "SELECT 2"]],
    ["mysql", "SELECT `a``;`; SELECT 2", ["SELECT `a``;`", "SELECT 2"]],
    ["mysql", "SELECT 5 # 3; SELECT 1", ["SELECT 5 # 3; SELECT 1"]],
    ["mysql", "SELECT 1--1; SELECT 2", ["SELECT 1--1", "SELECT 2"]],
    ["mysql", "SELECT 1 --\t; x\nSELECT 2", ["SELECT 1 --\t; x\nSELECT 2"]],
    ["mysql", "SELECT 1 -- x\rSELECT 2; SELECT 3", ["SELECT 1 -- x\rSELECT 2; SELECT 3"]],
    ["mysql", "SELECT $$ a; b $$", ["SELECT $$ a", "b $$"]],
    ["mysql", "/* a /* b; */ c; */ SELECT 1", ["/* a /* b; */ c", "*/ SELECT 1"]],
    ["mysql", "/*!40101 SET NAMES utf8mb4 */;\n/*M!100100 SET @x=1 */;\n/*+ hint */;", ["/*!40101 SET NAMES utf8mb4 */", "/*M!100100 SET @x=1 */"]],
  ];
  it.each(cases)("%s: %j", (on, sql, want) => {
    for (const d of drivers(on)) expect(texts(sql, d)).toEqual(want);
  });
});

describe("a script the server's own packages ship", () => {
  // Debian's PostgreSQL 15 builds its information schema with this script; psql runs it as 196 statements,
  // one of them a function with a BEGIN ATOMIC body (counted from the server's statement log). Where the
  // machine has another version of the file, only the body is checked.
  const file = "/usr/share/postgresql/15/information_schema.sql";
  const PSQL_COUNT: Record<string, number> = { c7bec39c63e2877344d23b5807728c8668d4dd61b136c39d51bdd50802548280: 196 };
  it.skipIf(!existsSync(file))("splits information_schema.sql as psql runs it", () => {
    const sql = readFileSync(file, "utf8");
    const list = splitStatements(sql, "postgres");
    const bodies = list.filter((st) => /\bbegin\s+atomic\b/i.test(st.text));
    expect(bodies.length).toBeGreaterThan(0);
    for (const st of bodies) expect(st.text).toMatch(/\bend$/i);
    expect(list.some((st) => /^end$/i.test(st.text))).toBe(false);
    const count = PSQL_COUNT[createHash("sha256").update(sql).digest("hex")];
    if (count !== undefined) expect(list.length).toBe(count);
  });
});

describe("statementAt", () => {
  const two = "SELECT 1;\nSELECT 2";
  // [text, cursor, the statement's text or null]
  const cases: [string, number, string | null][] = [
    [two, 9, "SELECT 1"], // just after the ";"
    [two, 10, "SELECT 2"],
    [two, 14, "SELECT 2"],
    ["SELECT 1;\n\n\nSELECT 2", 11, "SELECT 1"], // on the second blank line
    ["   SELECT 1; SELECT 2", 0, "SELECT 1"], // white space before the first
    ["SELECT 1; SELECT 2; SELECT 3", 13, "SELECT 2"],
    ["SELECT 1;SELECT 2", 9, "SELECT 1"], // both contain it: the earlier wins
    ["", 0, null],
    ["-- nothing but a comment", 5, null],
  ];
  it.each(cases)("%j at %i", (sql, cursor, want) => {
    for (const d of BOTH) expect(statementAt(sql, cursor, d)?.text ?? null).toBe(want);
  });

  it("takes a whole routine body on PostgreSQL, wherever the cursor stands in it", () => {
    const fn = "CREATE FUNCTION f() RETURNS int LANGUAGE sql\nBEGIN ATOMIC\n  SELECT 1;\n  SELECT 2;\nEND";
    const sql = `${fn};\nSELECT 3`;
    for (const cursor of [0, sql.indexOf("SELECT 2"), sql.indexOf("END")]) expect(statementAt(sql, cursor, "postgres")?.text).toBe(fn);
    expect(statementAt(sql, sql.length, "postgres")?.text).toBe("SELECT 3");
  });
});

describe("applyRowLimit", () => {
  const limited: [On, string, string][] = [
    ["both", "select * from t", "select * from t LIMIT 100"],
    ["both", "SELECT * FROM t;", "SELECT * FROM t LIMIT 100"],
    ["both", "SELECT * FROM t ;  \n", "SELECT * FROM t  LIMIT 100"],
    ["both", "(SELECT 1) UNION (SELECT 2)", "(SELECT 1) UNION (SELECT 2) LIMIT 100"],
    ["both", "(SELECT 1 LIMIT 5) UNION (SELECT 2)", "(SELECT 1 LIMIT 5) UNION (SELECT 2) LIMIT 100"],
    ["both", "TABLE t", "TABLE t LIMIT 100"],
    ["both", "WITH x AS (SELECT 1 LIMIT 3) SELECT * FROM x", "WITH x AS (SELECT 1 LIMIT 3) SELECT * FROM x LIMIT 100"],
    ["both", "SELECT * FROM (SELECT * FROM t OFFSET 5) s", "SELECT * FROM (SELECT * FROM t OFFSET 5) s LIMIT 100"],
    ["both", "SELECT 1 /* note */", "SELECT 1 /* note */ LIMIT 100"],
    ["both", "SELECT updated_at, offset_x FROM t", "SELECT updated_at, offset_x FROM t LIMIT 100"],
    ["postgres", "SELECT a # b FROM t", "SELECT a # b FROM t LIMIT 100"],
    ["mysql", "SELECT 1--1", "SELECT 1--1 LIMIT 100"],
    ["mysql", "SELECT /*!50000 SQL_NO_CACHE */ 1", "SELECT /*!50000 SQL_NO_CACHE */ 1 LIMIT 100"],
  ];
  it.each(limited)("%s: %j gets the limit", (on, sql, want) => {
    for (const d of drivers(on)) expect(applyRowLimit(sql, 100, d)).toBe(want);
  });

  const unchanged: [On, string][] = [
    ["both", "SELECT * FROM t LIMIT 5"],
    ["both", "SELECT * FROM t LIMIT 5, 10"],
    ["both", "SELECT * FROM t LIMIT 5 OFFSET 10;"],
    ["both", "SELECT * FROM t LIMIT ALL"],
    ["both", "SELECT * FROM t OFFSET 10"],
    ["both", "SELECT * FROM t OFFSET 5 ROWS FETCH FIRST 5 ROWS ONLY"],
    ["both", "SELECT * FROM t FETCH NEXT 3 ROWS ONLY"],
    ["both", "SELECT * FROM t FOR UPDATE"],
    ["both", "SELECT * FROM t FOR  SHARE"],
    ["both", "SELECT * FROM t FOR NO KEY UPDATE"],
    ["both", "SELECT * FROM t LOCK IN SHARE MODE"],
    ["both", "SELECT 'into' AS x"],
    ["both", "SELECT * INTO t2 FROM t"],
    ["both", "SELECT a FROM t INTO @x"],
    ["both", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"],
    ["both", "WITH u AS (UPDATE t SET a = 1 RETURNING *) SELECT * FROM u"],
    ["both", "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x"],
    ["both", "(SELECT 1 LIMIT 5)"],
    ["both", "((SELECT 1) OFFSET 2)"],
    ["both", "SHOW TABLES"],
    ["both", "UPDATE t SET a = 1"],
    ["both", "VALUES (1)"],
    ["both", "-- first\nSELECT 1"],
    ["both", "/* first */ SELECT 1"],
    ["both", "SELECT * FROM t -- note"],
    ["both", "SELECT 'abc"],
    ["both", "SELECT * FROM t /* open"],
    ["both", "SELECT 1; SELECT 2"],
    ["both", "SELECT (1"],
    ["postgres", "SELECT 1--1"],
    ["postgres", "SELECT $$ open"],
    ["mysql", "SELECT * FROM t # note"],
    ["mysql", "/*!50000 SELECT */ 1"],
    ["mysql", "SELECT 1 /*!50000 , 2"],
    ["mysql", "SELECT 1 /*!99999 LIMIT 5 */"],
  ];
  it.each(unchanged)("%s: %j stays as it is", (on, sql) => {
    for (const d of drivers(on)) expect(applyRowLimit(sql, 100, d)).toBe(sql);
  });

  it("leaves every text alone without a usable limit", () => {
    for (const d of BOTH)
      for (const limit of [null, undefined, 0, -5, 2.5, Number.NaN])
        expect(applyRowLimit("SELECT * FROM t;", limit, d)).toBe("SELECT * FROM t;");
  });
});

describe("isReadOnlySql", () => {
  const readOnly: [On, string][] = [
    ["both", "SELECT * FROM t"],
    ["both", "select 1;"],
    ["both", "(SELECT 1)"],
    ["both", "VALUES (1)"],
    ["both", "DESC t"],
    ["both", "SHOW TABLES"],
    ["both", "EXPLAIN SELECT 1"],
    ["both", "SELECT REPLACE(name, 'a', 'b') FROM t"],
    ["both", "SELECT 'drop table' FROM t"],
    ["both", "SELECT updated_at FROM t"],
    ["both", "SELECT get_locks(1)"],
    ["both", "-- why\nSELECT 1; -- done"],
    ["both", "/* a */ SELECT 1 /* b */"],
    ["postgres", "SELECT E'\\'; DELETE FROM t; --'"],
    ["postgres", "SELECT $$; DELETE FROM t$$"],
    ["postgres", "SELECT $q1$ $q$; DELETE FROM t $q1$"],
    ["postgres", "SELECT 1 /* /* */ DELETE FROM t */"],
    ["postgres", "SELECT 1--1; DELETE FROM t"],
    ["postgres", "SELECT 1 /*!99999 INTO OUTFILE 'x' */"],
    ["postgres", 'SELECT "delete" FROM t'],
    ["mysql", "SELECT /*!50000 SQL_NO_CACHE */ 1"],
    ["mysql", "SELECT 1 # DELETE FROM t"],
    ["mysql", "SELECT 1 -- x\rDELETE FROM t"],
    ["mysql", "SELECT `a;b`, 'c\\'d' FROM t"],
  ];
  it.each(readOnly)("%s: %j only reads", (on, sql) => {
    for (const d of drivers(on)) expect(isReadOnlySql(sql, d)).toBe(true);
  });

  const writes: [On, string][] = [
    ["both", ""],
    ["both", "  -- nothing\n"],
    ["both", "SELECT 1; SELECT 2"],
    ["both", "SELECT comment FROM t"],
    ["both", "EXPLAIN ANALYZE SELECT 1"],
    ["both", "EXPLAIN (ANALYZE) SELECT 1"],
    ["both", "EXPLAIN ANALYSE SELECT 1"],
    ["both", "SELECT * FROM t FOR UPDATE"],
    ["both", "SELECT * FROM t LOCK IN SHARE MODE"],
    ["both", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"],
    ["both", "WITH x AS (SELECT '--'), d AS (DELETE FROM t RETURNING 1) SELECT * FROM d"],
    ["both", "SELECT nextval('s')"],
    ["both", "SELECT pg_catalog.nextval ('s')"],
    ["both", "SELECT pg_sleep/**/(1)"],
    ["both", "SELECT pg_advisory_lock(1)"],
    ["both", "SELECT get_lock('a', 1)"],
    ["both", "SELECT lo_unlink(16400)"],
    ["both", "INSERT INTO t VALUES (1)"],
    ["both", "SELECT 1 INTO @x"],
    ["both", "UPDATE t SET a = 1"],
    ["both", "SELECT set_config('a', 'b', false)"],
    ["both", "CALL p()"],
    // PostgreSQL reads these with its own rules
    ["postgres", "SELECT data #>> '{a}' FROM t; DELETE FROM t"],
    ["postgres", "SELECT '\\'; DELETE FROM t; --'"],
    ["postgres", "SELECT 'a\\''; DELETE FROM t; --'"], // one string only while standard_conforming_strings is on
    ["postgres", "SELECT $a1$'$a1$, 1; DELETE FROM t --'"],
    ["postgres", "SELECT 1 AS a\u00a0$$; DELETE FROM t; SELECT $$x$$"],
    ["postgres", 'SELECT "nextval"(\'s\')'],
    ["postgres", 'SELECT "pg_advisory_lock" (1)'],
    ["postgres", "SELECT 1 -- x\rDELETE FROM t"],
    ["postgres", "SELECT 1 # DELETE FROM t"],
    ["postgres", "SELECT `x`; DELETE FROM t; `"],
    // MySQL reads these with its own rules
    ["mysql", "SELECT 1--1; DELETE FROM t"],
    ["mysql", "SELECT 1 /*!99999 INTO OUTFILE 'x' */"],
    ["mysql", "SELECT 1 /*M! , sleep(5) */"],
    ["mysql", "SELECT 1 /* /* */ DELETE FROM t */"],
    ["mysql", "SELECT `a\\`; DELETE FROM t; -- `"],
    ["mysql", "SELECT 'a\\'; DELETE FROM t; -- '"], // one string only with backslash escapes on
    ["mysql", 'SELECT "a\\"; DELETE FROM t; -- "'], // a name under ANSI_QUOTES
    ["mysql", "SELECT NEXT VALUE FOR s"],
    ["mysql", "SELECT `sleep`(5)"],
    ["mysql", "SELECT $$; DELETE FROM t$$"],
  ];
  it.each(writes)("%s: %j is not read-only", (on, sql) => {
    for (const d of drivers(on)) expect(isReadOnlySql(sql, d)).toBe(false);
  });
});
