// Records that cross the command boundary, as the page logic in this folder reads and writes them.
// Kept minimal and structural so that the command client's own declarations stay assignable to them.

export type Driver = "postgres" | "mysql";

/** One cell as it travels from the core: text, or null for SQL NULL. */
export type Cell = string | null;

export interface ColumnMeta {
  name: string;
  typeName: string;
}

export interface QueryResult {
  columns: ColumnMeta[];
  rows: Cell[][];
  affected: number | null;
  elapsedMs: number;
}

/**
 * One cell of a row change. `default` is present (and true) only for "use the column's default"; `binary` only
 * for a MySQL binary column, whose value is the "0x…" text of its bytes (the core ignores it on PostgreSQL).
 */
export interface CellValue {
  column: string;
  value: string | null;
  default?: true;
  binary?: true;
}

export type ChangeKind = "update" | "insert" | "delete";

export interface Change {
  kind: ChangeKind;
  schema: string;
  table: string;
  key: CellValue[];
  values: CellValue[];
}

export interface ForeignKeyRef {
  schema: string;
  table: string;
  column: string;
}

export interface ColumnInfo {
  position: number;
  name: string;
  dataType: string;
  nullable: boolean;
  default: string | null;
  comment: string | null;
  extra: string | null;
  isPrimary: boolean;
  foreign: ForeignKeyRef | null;
}

export interface IndexInfo {
  name: string;
  algorithm: string;
  unique: boolean;
  primary: boolean;
  columns: string;
  condition: string | null;
}

export interface TableStructure {
  columns: ColumnInfo[];
  indexes: IndexInfo[];
  primaryKey: string[];
}

/** What a SQL export needs besides each table's DDL and rows to load into an empty database (in file order). */
export interface SqlExportParts {
  checksOff: string[];
  sequences: string[];
  tables: { name: string; skipColumns: string[]; beforeRows: string[]; afterRows: string[] }[];
  sequenceValues: string[];
  constraints: string[];
  views: { name: string; ddl: string }[];
  checksOn: string[];
}

export interface SortSpec {
  column: string;
  desc: boolean;
}

export interface Filter {
  column: string;
  op: string;
  value: string;
}

export interface TableQuery {
  schema: string;
  table: string;
  limit: number;
  offset: number;
  filters: Filter[];
  rawWhere: string | null;
  sorts: SortSpec[];
}

/**
 * Rows read one at a time: `row(i)` for 0 <= i < length. A table page's rows come this way, kept as the reply's
 * text and built when read; callers keep no more of them than they show.
 */
export interface RowList<T = Cell> {
  readonly length: number;
  row(i: number): readonly T[];
}

/** A query result whose rows may be a `RowList` (a table page's are). */
export interface PageResult extends Omit<QueryResult, "rows"> {
  rows: Cell[][] | RowList;
}

export interface TablePage {
  result: PageResult;
  total: number;
  estimated: boolean;
  sql: string;
}

export type SslMode = "disable" | "prefer" | "require" | "verify-full";
export type PasswordMode = "keychain" | "ask";

export interface SshConfig {
  enabled: boolean;
  host: string;
  port: number;
  user: string;
  keyPath: string | null;
  /** Only ever sent to the core; never read back, never stored by the page. */
  password?: string | null;
  hostKey: string | null;
}

export interface ConnectionConfig {
  id: string;
  name: string;
  driver: Driver;
  host: string;
  port: number;
  user: string;
  database: string;
  sslMode: SslMode;
  passwordMode: PasswordMode;
  color: string;
  tag: string;
  group: string;
  bootstrap: string;
  ssh: SshConfig | null;
}

export interface SchemaObjects {
  tables: string[];
  views: string[];
  functions: string[];
}

/** An open session as the core describes it. */
export interface SessionInfo {
  id: string;
  connection: ConnectionConfig;
  serverVersion: string;
  schema: string;
  /** A transaction is open on the session's connection. */
  inTransaction: boolean;
}

export interface ChatGptStatus {
  signedIn: boolean;
  email: string | null;
  planUsage: boolean;
  showWelcome: boolean;
}

export interface ChatGptModel {
  id: string;
  label: string;
}

/** Which assistant keys are stored and whether Anthropic's tool was found. */
export interface AiKeyStatus {
  claudeKey: boolean;
  openaiKey: boolean;
  antInstalled: boolean;
  antPath: string | null;
}

/** The assistant's answer to one question. */
export interface AskAnswer {
  sql: string;
  explanation: string;
  modifiesData: boolean;
  model: string;
  schemaContext: string;
}

/** The part of the webview's local storage that the page uses; tests pass an in-memory stand-in. */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}
