// The page's only way to the core: one method per application command. Each sends one call with its
// camelCase keys and returns the pending reply unchanged (no retry, time-out, cache or log).

import { shell, type ShellBridge } from "./shell";
import type {
  AiKeyStatus,
  AiProvider,
  AskAnswer,
  AskRequest,
  Change,
  ChatGptModel,
  ChatGptStatus,
  ConnectionConfig,
  PageResult,
  PickPathOptions,
  QueryResult,
  SchemaObjects,
  SearchHit,
  SessionInfo,
  SqlExportParts,
  TablePage,
  TableQuery,
  TableStructure,
} from "./types";

/** How export_csv writes its file (the page's CSV options). */
export interface CsvFileOptions {
  delimiter: string;
  header: boolean;
  nullAsEmpty: boolean;
  lineBreakToSpace: boolean;
  escapeFormulas: boolean;
}

/** How import_csv reads the file. */
export interface CsvImportOptions {
  delimiter: string;
  header: boolean;
  emptyAsNull: boolean;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export function createBackendApi(invoke: Invoke) {
  return {
    listConnections: () => invoke<ConnectionConfig[]>("list_connections", {}),
    saveConnection: (config: ConnectionConfig, password?: string | null) =>
      invoke<ConnectionConfig>("save_connection", { config, password: password ?? null }),
    deleteConnection: (id: string) => invoke<null>("delete_connection", { id }),
    hasSavedPassword: (id: string) => invoke<boolean>("has_saved_password", { id }),
    testConnection: (config: ConnectionConfig, password?: string | null) =>
      invoke<string>("test_connection", { config, password: password ?? null }),
    connect: (config: ConnectionConfig, password?: string | null) =>
      invoke<SessionInfo>("connect", { config, password: password ?? null }),
    openWorkspace: (sessionId: string, title: string) => invoke<null>("open_workspace", { sessionId, title }),
    showWelcome: () => invoke<null>("show_welcome", {}),
    setCloseGuard: (sessionId: string, guarded: boolean) => invoke<null>("set_close_guard", { sessionId, guarded }),
    sessionInfo: (sessionId: string) => invoke<SessionInfo>("session_info", { sessionId }),
    disconnect: (sessionId: string) => invoke<null>("disconnect", { sessionId }),
    reconnect: (sessionId: string) => invoke<SessionInfo>("reconnect", { sessionId }),
    listSchemas: (sessionId: string) => invoke<string[]>("list_schemas", { sessionId }),
    setSchema: (sessionId: string, schema: string) => invoke<null>("set_schema", { sessionId, schema }),
    listObjects: (sessionId: string, schema: string) => invoke<SchemaObjects>("list_objects", { sessionId, schema }),
    fetchTable: (sessionId: string, query: TableQuery) => invoke<TablePage>("fetch_table", { sessionId, query }),
    tableStructure: (sessionId: string, schema: string, table: string) =>
      invoke<TableStructure>("table_structure", { sessionId, schema, table }),
    tableInfo: (sessionId: string, schema: string, table: string) =>
      invoke<[string, string][]>("table_info", { sessionId, schema, table }),
    tableDdl: (sessionId: string, schema: string, table: string) =>
      invoke<string>("table_ddl", { sessionId, schema, table }),
    processListSql: (sessionId: string) => invoke<string>("process_list_sql", { sessionId }),
    execute: (sessionId: string, sql: string) => invoke<PageResult[]>("execute", { sessionId, sql }),
    previewChanges: (sessionId: string, changes: Change[]) =>
      invoke<string[]>("preview_changes", { sessionId, changes }),
    applyChanges: (sessionId: string, changes: Change[]) => invoke<string[]>("apply_changes", { sessionId, changes }),
    exportCsv: (sessionId: string, sql: string, path: string, o: CsvFileOptions) =>
      invoke<number>("export_csv", {
        sessionId,
        sql,
        path,
        delimiter: o.delimiter,
        header: o.header,
        nullAsEmpty: o.nullAsEmpty,
        lineBreakToSpace: o.lineBreakToSpace,
        escapeFormulas: o.escapeFormulas,
      }),
    /** The core reads the picked file and imports its rows: each table column from its file field (from 0). */
    importCsv: (
      sessionId: string,
      path: string,
      schema: string,
      table: string,
      o: CsvImportOptions,
      mapping: readonly (readonly [column: string, field: number])[],
    ) =>
      invoke<number>("import_csv", {
        sessionId,
        path,
        schema,
        table,
        delimiter: o.delimiter,
        header: o.header,
        emptyAsNull: o.emptyAsNull,
        columns: mapping.map(([column]) => column),
        fields: mapping.map(([, field]) => field),
      }),
    sqlExportParts: (sessionId: string, schema: string, tables: string[], views: string[]) =>
      invoke<SqlExportParts>("sql_export_parts", { sessionId, schema, tables, views }),
    writeTextFile: (path: string, contents: string) => invoke<null>("write_text_file", { path, contents }),
    readTextFile: (path: string) => invoke<string>("read_text_file", { path }),
    /** The file's first `maxBytes` bytes (cut at a character), whether that is all of it, and its size. */
    readTextSample: (path: string, maxBytes: number) =>
      invoke<{ text: string; complete: boolean; size: number }>("read_text_sample", { path, maxBytes }),
    aiStatus: () => invoke<AiKeyStatus>("ai_status", {}),
    aiSetKey: (provider: AiProvider, key: string) => invoke<null>("ai_set_key", { provider, key }),
    aiClearKey: (provider: AiProvider) => invoke<null>("ai_clear_key", { provider }),
    aiAntLogin: () => invoke<string>("ai_ant_login", {}),
    chatgptStatus: () => invoke<ChatGptStatus>("chatgpt_status", {}),
    chatgptSignIn: () => invoke<ChatGptStatus>("chatgpt_sign_in", {}),
    chatgptSignOut: () => invoke<string>("chatgpt_sign_out", {}),
    chatgptModels: () => invoke<ChatGptModel[]>("chatgpt_models", {}),
    chatgptWelcomed: () => invoke<null>("chatgpt_welcomed", {}),
    openHelpUrl: (url: string) => invoke<null>("open_help_url", { url }),
    aiAsk: (sessionId: string, request: AskRequest) => invoke<AskAnswer>("ai_ask", { sessionId, request }),
    renameGroup: (from: string, to: string) => invoke<null>("rename_group", { from, to }),
    copyConnectionUrl: (id: string, withPassword: boolean) =>
      invoke<null>("copy_connection_url", { id, withPassword }),
    pickPath: (mode: "open" | "save" | "folder", options: PickPathOptions = {}) =>
      invoke<string | null>("pick_path", {
        mode,
        defaultName: options.defaultName ?? null,
        filterName: options.filterName ?? null,
        extensions: options.extensions ?? [],
      }),
    executeReadonly: (sessionId: string, sql: string) => invoke<QueryResult[]>("execute_readonly", { sessionId, sql }),
    runStatements: (sessionId: string, statements: string[], transaction: boolean) =>
      invoke<string[]>("run_statements", { sessionId, statements, transaction }),
    itemOverview: (sessionId: string, schema: string) => invoke<QueryResult>("item_overview", { sessionId, schema }),
    searchDatabase: (sessionId: string, schema: string, term: string) =>
      invoke<SearchHit[]>("search_database", { sessionId, schema, term }),
    /** Ends one server process; replies with the statement that ran. */
    killProcess: (sessionId: string, pid: string) => invoke<string>("kill_process", { sessionId, pid }),
    backupDatabase: (
      config: ConnectionConfig,
      password: string | null,
      database: string,
      path: string,
      customFormat: boolean,
      toolsDir: string | null,
    ) => invoke<string>("backup_database", { config, password, database, path, customFormat, toolsDir }),
    restoreDatabase: (
      config: ConnectionConfig,
      password: string | null,
      database: string,
      path: string,
      toolsDir: string | null,
    ) => invoke<string>("restore_database", { config, password, database, path, toolsDir }),
  };
}

export type BackendApi = ReturnType<typeof createBackendApi>;

export function backendFor(bridge: ShellBridge): BackendApi {
  return createBackendApi((command, args) => bridge.invoke(command, args));
}

export const backend: BackendApi = backendFor(shell);

// The one rule that turns any failure into display text.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}
