// The records that cross the command boundary. The records the page's rules read (profiles, sessions,
// results, tables, the assistant's answer and keys, the ChatGPT account) are declared once in the page logic's types and re-exported here; the
// rest are the command client's own.

export type {
  AiKeyStatus,
  AskAnswer,
  Change,
  ChatGptModel,
  ChatGptStatus,
  ColumnMeta,
  ConnectionConfig,
  Driver,
  PasswordMode,
  PageResult,
  QueryResult,
  SchemaObjects,
  SessionInfo,
  SqlExportParts,
  SshConfig,
  SslMode,
  TablePage,
  TableQuery,
  TableStructure,
} from "../lib/types";
export type AskRequest = Record<string, unknown>;
export interface SearchHit {
  table: string;
  count: number;
  whereSql: string;
}

export type AiProvider = "claude" | "openai";

export interface PickPathOptions {
  defaultName?: string;
  filterName?: string;
  extensions?: string[];
}
