// What differs between the two database kinds on the page, in one record per driver. Code elsewhere asks the
// session's record (`dialectOf(driver)`) instead of testing the driver's name.
//
// Quoting is the core's own: names between the kind's quote characters with those characters doubled, and
// values as literals that every server setting reads the same way (PostgreSQL E'…' with backslashes and
// quotes doubled; MySQL the hexadecimal literal of the UTF-8 bytes with a character-set introducer, '' for the
// empty text), so a text written here means the same under standard_conforming_strings off or
// NO_BACKSLASH_ESCAPES. One table of cases (tests/unit/data/sql_quote_cases.json) holds both sides to it.
// Where a clause takes a plain '…' string only (a MySQL column COMMENT), `plainLiteral` writes one for the
// session's own reading of backslashes, which `quotingQuery` asks the session for.
import type { Driver } from "../types";

/**
 * Server settings that change how quotes are read. The defaults are the servers' defaults; the classifier also
 * reads a text under the other settings when they could change its meaning.
 */
export interface LexMode {
  /** PostgreSQL standard_conforming_strings off, MySQL without NO_BACKSLASH_ESCAPES: "\" escapes in '…' */
  quoteEscapes: boolean;
  /** MySQL ANSI_QUOTES: "…" is a name (no escapes) rather than a string */
  ansiQuotes: boolean;
}

/** How the page reads SQL text of this kind: whose quoting and comment rules, under which settings. */
export interface Lexing {
  /** the server whose rules the lexer follows */
  syntax: "postgres" | "mysql";
  /** the server's default settings */
  defaultMode: LexMode;
  /** the other settings a server may run with, under which a text must read the same to count as read-only */
  otherModes: readonly LexMode[];
  /** CREATE FUNCTION or PROCEDURE takes a BEGIN ATOMIC … END body whose ";" do not end the statement */
  routineBodies: boolean;
}

/** Objects the sidebar's "New" menu can start. */
export type NewObjectKind = "table" | "view" | "function" | "materialized";

export interface Dialect {
  readonly driver: Driver;
  /** the name as a quoted identifier */
  quoteIdent(name: string): string;
  /** the table as an identifier, qualified by its schema when the schema name is not empty */
  qualifiedName(schema: string, table: string): string;
  /**
   * The name as a user types it: bare when the server reads it unquoted as that very name (a plain word that
   * is no reserved word and, on PostgreSQL, holds no upper-case letter), else quoted.
   */
  identifier(name: string): string;
  /** the text as a string literal, exactly as the core writes it */
  literal(text: string): string;
  /**
   * The text as a literal for the clauses that take a plain '…' string only (MySQL's COMMENT takes no
   * introducer and no hexadecimal form), written for how the session reads backslashes in such a string.
   */
  plainLiteral(text: string, backslashEscapes: boolean): string;
  /**
   * The query whose one cell tells how the session reads backslashes in a plain string (`backslashEscapes`
   * reads that cell); null where `plainLiteral` does not depend on it.
   */
  readonly quotingQuery: string | null;
  backslashEscapes(setting: string | null): boolean;
  /** what a session switches between: "schema" on PostgreSQL, "database" on MySQL */
  readonly schemaWord: "schema" | "database";
  /** the console line of a switch to `name` (the name as chosen, not quoted) */
  setSchemaStatement(name: string): string;
  /** the kinds of object the sidebar offers to create, in menu order */
  readonly objectKinds: readonly NewObjectKind[];
  /** the starting lines of a new table or function, given its qualified name */
  readonly templates: Readonly<Record<"table" | "function", (name: string) => string[]>>;
  /** the statement that creates table `to` with the definition of table `from` */
  cloneTable(to: string, from: string): string;
  readonly lexing: Lexing;
  /** a sequence-advancing spelling besides the nextval() call, where the server takes one */
  readonly sequenceCall: RegExp | null;
  /** the language name of the SQL editor's dialect and of the formatter */
  readonly language: "postgresql" | "mysql";
  /** DDL takes part in a transaction (MySQL commits it at once) */
  readonly transactionalDdl: boolean;
  /** the data type of a column added in the structure editor */
  readonly newColumnType: string;
  /** MySQL columns of bytes carry their values as "0x…" text, written back as hexadecimal literals */
  readonly binaryColumns: boolean;
  /** a table has an engine (table_info's "engine"), which may keep the rows of a failed import (MyISAM, Aria) */
  readonly tableEngines: boolean;
  /** the user list of User Management */
  readonly usersSql: string;
  /** the vendor's own command-line client, for messages about files only it can run */
  readonly clientName: string;
  /** the backup tool offers a custom archive format besides plain SQL */
  readonly customBackupFormat: boolean;
  /** the profile's database is the schema a session switches between */
  readonly databaseIsSchema: boolean;
  /** the schemes of the connection URLs that name this kind */
  readonly urlSchemes: readonly string[];
}

/** `name` between two `quote` characters, with every `quote` in it doubled. */
function quoteDoubling(quote: string, name: string): string {
  return quote + name.split(quote).join(quote + quote) + quote;
}

const HEX = "0123456789ABCDEF";
const utf8 = new TextEncoder();

/** Two upper-case hexadecimal digits per UTF-8 byte of the text. */
export function hexUpper(text: string): string {
  let out = "";
  for (const b of utf8.encode(text)) out += HEX[b >> 4] + HEX[b & 15];
  return out;
}

const wordSet = (words: string) => new Set(words.trim().split(/\s+/));

// Reserved words that no unquoted name may be.
const POSTGRES_RESERVED = wordSet(`
  all analyse analyze and any array as asc asymmetric authorization binary both case cast check collate
  collation column concurrently constraint create cross current_catalog current_date current_role current_schema
  current_time current_timestamp current_user default deferrable desc distinct do else end except false fetch
  for foreign freeze from full grant group having ilike in initially inner intersect into is isnull join lateral
  leading left like limit localtime localtimestamp natural not notnull null offset on only or order outer
  overlaps placing primary references returning right select session_user similar some symmetric system_user
  table tablesample then to trailing true union unique user using variadic verbose when where window with
`);
const MYSQL_RESERVED = wordSet(`
  accessible add all alter analyze and as asc asensitive before between bigint binary blob both by call cascade
  case change char character check collate column condition constraint continue convert create cross cube
  cume_dist current_date current_time current_timestamp current_user cursor database databases day_hour
  day_microsecond day_minute day_second dec decimal declare default delayed delete dense_rank desc describe
  deterministic distinct distinctrow div double drop dual each else elseif empty enclosed escaped except exists
  exit explain false fetch first_value float float4 float8 for force foreign from fulltext function generated
  get grant group grouping groups having high_priority hour_microsecond hour_minute hour_second if ignore in
  index infile inner inout insensitive insert int int1 int2 int3 int4 int8 integer intersect interval into is
  iterate join json_table key keys kill lag last_value lateral lead leading leave left like limit linear lines
  load localtime localtimestamp lock long longblob longtext loop low_priority match maxvalue mediumblob
  mediumint mediumtext middleint minute_microsecond minute_second mod modifies natural not no_write_to_binlog
  nth_value ntile null numeric of on optimize option optionally or order out outer outfile over partition
  percent_rank precision primary procedure purge range rank read reads read_write real recursive references
  regexp release rename repeat replace require resignal restrict return returning revoke right rlike row rows
  row_number schema schemas second_microsecond select sensitive separator set show signal smallint spatial
  specific sql sqlexception sqlstate sqlwarning sql_big_result sql_calc_found_rows sql_small_result ssl starting
  stored straight_join system table terminated then tinyblob tinyint tinytext to trailing trigger true undo
  union unique unlock unsigned update usage use using utc_date utc_time utc_timestamp values varbinary varchar
  varcharacter varying virtual when where while window with write xor year_month zerofill
`);

// Characters of an unquoted name besides ASCII letters, digits and "_": both servers take every character from
// U+0080 up, and "$" after the first character.
const POSTGRES_BARE = /^[a-z_\u0080-\uffff][a-z0-9_$\u0080-\uffff]*$/;
const MYSQL_BARE = /^[a-z_\u0080-\uffff][a-z0-9_$\u0080-\uffff]*$/i;

function bareOrQuoted(d: Pick<Dialect, "quoteIdent">, bare: RegExp, reserved: ReadonlySet<string>, name: string): string {
  return bare.test(name) && !reserved.has(name.toLowerCase()) ? name : d.quoteIdent(name);
}

function qualified(d: Pick<Dialect, "quoteIdent">, schema: string, table: string): string {
  return schema === "" ? d.quoteIdent(table) : `${d.quoteIdent(schema)}.${d.quoteIdent(table)}`;
}

const postgresLiteral = (text: string) => "E'" + text.replace(/\\/g, "\\\\").replace(/'/g, "''") + "'";

const POSTGRES: Dialect = {
  driver: "postgres",
  quoteIdent: (name) => quoteDoubling('"', name),
  qualifiedName: (schema, table) => qualified(POSTGRES, schema, table),
  identifier: (name) => bareOrQuoted(POSTGRES, POSTGRES_BARE, POSTGRES_RESERVED, name),
  literal: (text) => postgresLiteral(text),
  // E'…' stands wherever a string constant does, and reads the same under either standard_conforming_strings.
  plainLiteral: (text) => postgresLiteral(text),
  quotingQuery: null,
  backslashEscapes: () => false,
  schemaWord: "schema",
  setSchemaStatement: (name) => `SET search_path TO ${name};`,
  objectKinds: ["table", "view", "function", "materialized"],
  templates: {
    table: (name) => [
      `CREATE TABLE ${name} (`,
      "  id BIGSERIAL PRIMARY KEY,",
      "  name TEXT NOT NULL,",
      "  created_at TIMESTAMPTZ DEFAULT now()",
      ");",
    ],
    function: (name) => [
      `CREATE OR REPLACE FUNCTION ${name}(x integer)`,
      "RETURNS integer",
      "LANGUAGE sql",
      "AS $$",
      "  SELECT x * 2;",
      "$$;",
    ],
  },
  cloneTable: (to, from) => `CREATE TABLE ${to} (LIKE ${from} INCLUDING ALL);`,
  lexing: {
    syntax: "postgres",
    defaultMode: { quoteEscapes: false, ansiQuotes: false },
    otherModes: [{ quoteEscapes: true, ansiQuotes: false }],
    routineBodies: true,
  },
  sequenceCall: null,
  language: "postgresql",
  transactionalDdl: true,
  newColumnType: "text",
  binaryColumns: false,
  tableEngines: false,
  usersSql:
    "SELECT rolname, rolsuper, rolcreaterole, rolcreatedb, rolcanlogin, rolreplication, rolconnlimit, rolvaliduntil " +
    "FROM pg_catalog.pg_roles WHERE rolname NOT LIKE 'pg\\_%' ORDER BY rolname;",
  clientName: "psql",
  customBackupFormat: true,
  databaseIsSchema: false,
  urlSchemes: ["postgres", "postgresql"],
};

const MYSQL: Dialect = {
  driver: "mysql",
  quoteIdent: (name) => quoteDoubling("`", name),
  qualifiedName: (schema, table) => qualified(MYSQL, schema, table),
  identifier: (name) => bareOrQuoted(MYSQL, MYSQL_BARE, MYSQL_RESERVED, name),
  literal: (text) => (text === "" ? "''" : `_utf8mb4 X'${hexUpper(text)}'`),
  // Doubled quotes read the same in every SQL mode; a backslash is doubled only where it escapes.
  plainLiteral: (text, backslashEscapes) => "'" + (backslashEscapes ? text.replace(/\\/g, "\\\\") : text).replace(/'/g, "''") + "'",
  quotingQuery: "SELECT @@SESSION.sql_mode",
  backslashEscapes: (sqlMode) => !(sqlMode ?? "").toUpperCase().split(",").includes("NO_BACKSLASH_ESCAPES"),
  schemaWord: "database",
  setSchemaStatement: (name) => `USE ${name};`,
  objectKinds: ["table", "view", "function"],
  templates: {
    table: (name) => [
      `CREATE TABLE ${name} (`,
      "  id INT AUTO_INCREMENT PRIMARY KEY,",
      "  name VARCHAR(255) NOT NULL,",
      "  created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
      ");",
    ],
    function: (name) => [`CREATE FUNCTION ${name}(x INT) RETURNS INT`, "DETERMINISTIC", "RETURN x * 2;"],
  },
  cloneTable: (to, from) => `CREATE TABLE ${to} LIKE ${from};`,
  lexing: {
    syntax: "mysql",
    defaultMode: { quoteEscapes: true, ansiQuotes: false },
    otherModes: [
      { quoteEscapes: false, ansiQuotes: false },
      { quoteEscapes: true, ansiQuotes: true },
      { quoteEscapes: false, ansiQuotes: true },
    ],
    routineBodies: false,
  },
  // MariaDB's standard spelling of nextval
  sequenceCall: /\bnext\s+value\s+for\b/i,
  language: "mysql",
  transactionalDdl: false,
  newColumnType: "varchar(255)",
  binaryColumns: true,
  tableEngines: true,
  usersSql: "SELECT User, Host, account_locked, password_expired, password_last_changed FROM mysql.user ORDER BY User, Host;",
  clientName: "the mysql client",
  customBackupFormat: false,
  databaseIsSchema: true,
  urlSchemes: ["mysql", "mariadb"],
};

export const DIALECTS: Readonly<Record<Driver, Dialect>> = { postgres: POSTGRES, mysql: MYSQL };

/** The record of a driver; any text but "mysql" (in practice "postgres") is PostgreSQL. */
export function dialectOf(driver: string): Dialect {
  return driver === "mysql" ? MYSQL : POSTGRES;
}
