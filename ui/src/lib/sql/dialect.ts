// What differs between the two database kinds on the page, in one record per driver. Code elsewhere asks the
// session's record (`dialectOf(driver)`) instead of testing the driver's name.
//
// Quoting is the core's own: names between the kind's quote characters with those characters doubled, and
// values as literals that every server setting reads the same way (PostgreSQL E'…' with backslashes and
// quotes doubled; MySQL the hexadecimal literal of the UTF-8 bytes with a character-set introducer, '' for the
// empty text), so a text written here means the same under standard_conforming_strings off or
// NO_BACKSLASH_ESCAPES. One table of cases (tests/unit/data/sql_quote_cases.json) holds both sides to it.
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
}

/** Objects the sidebar's "New" menu can start. */
export type NewObjectKind = "table" | "view" | "function" | "materialized";

export interface Dialect {
  readonly driver: Driver;
  /** the name as a quoted identifier */
  quoteIdent(name: string): string;
  /** the table as an identifier, qualified by its schema when the schema name is not empty */
  qualifiedName(schema: string, table: string): string;
  /** the text as a string literal, exactly as the core writes it */
  literal(text: string): string;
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

function qualified(d: Pick<Dialect, "quoteIdent">, schema: string, table: string): string {
  return schema === "" ? d.quoteIdent(table) : `${d.quoteIdent(schema)}.${d.quoteIdent(table)}`;
}

const POSTGRES: Dialect = {
  driver: "postgres",
  quoteIdent: (name) => quoteDoubling('"', name),
  qualifiedName: (schema, table) => qualified(POSTGRES, schema, table),
  literal: (text) => "E'" + text.replace(/\\/g, "\\\\").replace(/'/g, "''") + "'",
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
  },
  sequenceCall: null,
  language: "postgresql",
  transactionalDdl: true,
  newColumnType: "text",
  binaryColumns: false,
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
  literal: (text) => (text === "" ? "''" : `_utf8mb4 X'${hexUpper(text)}'`),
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
  },
  // MariaDB's standard spelling of nextval
  sequenceCall: /\bnext\s+value\s+for\b/i,
  language: "mysql",
  transactionalDdl: false,
  newColumnType: "varchar(255)",
  binaryColumns: true,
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
