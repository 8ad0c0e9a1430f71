// The records that cross the command boundary, as the page reads and writes them. Later views refine the
// ones they use; here they carry what the frame needs to type its command client.

export type Driver = "postgres" | "mysql";
export type SslMode = "disable" | "prefer" | "require" | "verify-full";
export type PasswordMode = "keychain" | "ask";

export interface SshConfig {
  enabled?: boolean;
  host?: string | null;
  port?: number | null;
  user?: string | null;
  keyPath?: string | null;
  password?: string | null;
  hostKey?: string | null;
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
  color: string | null;
  tag: string | null;
  group: string | null;
  bootstrap: string | null;
  ssh: SshConfig | null;
}

export interface SessionInfo {
  id: string;
  connection: ConnectionConfig;
  serverVersion: string;
  schema: string;
}

export interface ColumnMeta {
  name: string;
  typeName: string;
}

export interface QueryResult {
  columns: ColumnMeta[];
  rows: (string | null)[][];
  affected: number | null;
  elapsedMs: number;
}

export interface TablePage {
  result: QueryResult;
  total: number | null;
  estimated: boolean;
  sql: string;
}

export type TableQuery = Record<string, unknown>;
export type Change = Record<string, unknown>;
export type TableStructure = Record<string, unknown>;
export type AskRequest = Record<string, unknown>;
export type AskAnswer = Record<string, unknown>;

export interface SchemaObjects {
  tables: string[];
  views: string[];
  functions: string[];
}

export interface SearchHit {
  table: string;
  count: number;
  whereSql: string;
}

export interface AiKeyStatus {
  claudeKey: boolean;
  openaiKey: boolean;
  antInstalled: boolean;
  antPath: string | null;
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

export type AiProvider = "claude" | "openai";

export interface PickPathOptions {
  defaultName?: string;
  filterName?: string;
  extensions?: string[];
}
