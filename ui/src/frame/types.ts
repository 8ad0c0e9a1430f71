// The records that cross the command boundary. The profile, result and table records are declared once in
// the page logic's types and re-exported here; the rest are the command client's own.

export type {
  Change,
  ColumnMeta,
  ConnectionConfig,
  Driver,
  PasswordMode,
  PageResult,
  QueryResult,
  SchemaObjects,
  SqlExportParts,
  SshConfig,
  SslMode,
  TablePage,
  TableQuery,
  TableStructure,
} from "../lib/types";
import type { ConnectionConfig } from "../lib/types";

export interface SessionInfo {
  id: string;
  connection: ConnectionConfig;
  serverVersion: string;
  schema: string;
}

export type AskRequest = Record<string, unknown>;
/** The assistant's answer to one question. */
export interface AskAnswer {
  sql: string;
  explanation: string;
  modifiesData: boolean;
  model: string;
  schemaContext: string;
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
