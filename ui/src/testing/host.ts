// A workspace stand-in for component tests: records what a tab logs, shows and opens, and answers the core's
// commands from in-memory tables through a scripted backend.

import type { OpenMenu } from "../controls/ContextMenu";
import type { BackendApi } from "../frame/backend";
import { packTablePage } from "../lib/tableData/packedPage";
import type { Cell, Change, QueryResult, TablePage, TableQuery, TableStructure } from "../lib/types";
import type { OpenTableOptions, TabHost } from "../host/contract";

export interface RecordingHost extends TabHost {
  logged: string[];
  notices: { text: string; isError: boolean }[];
  menu: OpenMenu | null;
  opened: { schema: string; table: string; options?: OpenTableOptions }[];
  loading: number;
}

export function recordingHost(over: Partial<TabHost> = {}): RecordingHost {
  const h: RecordingHost = {
    sessionId: "s1",
    driver: "postgres",
    schema: "public",
    safeMode: false,
    inTransaction: false,
    logged: [],
    notices: [],
    menu: null,
    opened: [],
    loading: 0,
    log: (sql) => h.logged.push(sql),
    toast: (text, isError = false) => h.notices.push({ text, isError }),
    setMenu: (menu) => (h.menu = menu),
    openTable: (schema, table, options) => h.opened.push({ schema, table, options }),
    setLoading: (d) => (h.loading += d),
    ...over,
  };
  return h;
}

export interface FakeTable {
  columns: { name: string; typeName: string }[];
  rows: Cell[][];
  structure: TableStructure;
}

/**
 * Each call of the given commands is recorded; answers come from `tables`, or from `fail` when set. Table pages
 * arrive packed, as the command client delivers them.
 */
export function scriptedApi(tables: Record<string, FakeTable>) {
  const calls: { command: string; args: unknown[] }[] = [];
  const fail: Record<string, string | undefined> = {};
  // What `execute` answers per SQL text: the first cell of one result set (no result set when absent).
  const cells: Record<string, Cell> = {};
  // A command named here answers only once its gate opens (the failure, if any, is read then).
  const gates: Record<string, Promise<void> | undefined> = {};
  const hold = (command: string) => {
    let open = () => {};
    gates[command] = new Promise<void>((resolve) => (open = resolve));
    return () => {
      delete gates[command];
      open();
    };
  };
  const pageOf = (q: TableQuery): TablePage => {
    const t = tables[q.table];
    let rows = t.rows.slice();
    for (const s of [...q.sorts].reverse()) {
      const i = t.columns.findIndex((c) => c.name === s.column);
      rows.sort((a, b) => String(a[i]).localeCompare(String(b[i]), "en", { numeric: true }) * (s.desc ? -1 : 1));
    }
    const total = rows.length;
    rows = rows.slice(q.offset, q.offset + q.limit);
    const result: QueryResult = { columns: t.columns, rows, affected: null, elapsedMs: 1 };
    const page = { result, total, estimated: false, sql: `SELECT * FROM "${q.schema}"."${q.table}" LIMIT ${q.limit} OFFSET ${q.offset}` };
    return packTablePage(JSON.stringify(page));
  };
  const answer = <T>(command: string, args: unknown[], value: () => T): Promise<T> => {
    calls.push({ command, args });
    const run = (): Promise<T> => {
      const f = fail[command];
      if (f !== undefined) return Promise.reject(f);
      try {
        return Promise.resolve(value());
      } catch (e) {
        return Promise.reject(e);
      }
    };
    const gate = gates[command];
    return gate ? gate.then(run) : run();
  };
  const statement = (c: Change) => `${c.kind.toUpperCase()} ${c.table} ${JSON.stringify(c.key)} ${JSON.stringify(c.values)};`;
  const api = {
    fetchTable: (sessionId: string, query: TableQuery) => answer("fetch_table", [sessionId, query], () => pageOf(query)),
    tableStructure: (sessionId: string, schema: string, table: string) =>
      answer("table_structure", [sessionId, schema, table], () => tables[table]?.structure ?? { columns: [], indexes: [], primaryKey: [] }),
    tableInfo: (sessionId: string, schema: string, table: string) =>
      answer("table_info", [sessionId, schema, table], (): [string, string][] => [["Engine", "heap"], ["Comment", "NULL"]]),
    tableDdl: (sessionId: string, schema: string, table: string) => answer("table_ddl", [sessionId, schema, table], () => `CREATE TABLE ${table} ();`),
    previewChanges: (sessionId: string, changes: Change[]) => answer("preview_changes", [sessionId, changes], () => changes.map(statement)),
    applyChanges: (sessionId: string, changes: Change[]) => answer("apply_changes", [sessionId, changes], () => changes.map(statement)),
    runStatements: (sessionId: string, statements: string[], transaction: boolean) =>
      answer("run_statements", [sessionId, statements, transaction], () => statements),
    execute: (sessionId: string, sql: string) =>
      answer("execute", [sessionId, sql], (): QueryResult[] =>
        sql in cells ? [{ columns: [{ name: "value", typeName: "" }], rows: [[cells[sql]]], affected: null, elapsedMs: 1 }] : [],
      ),
    pickPath: (...args: unknown[]) => answer("pick_path", args, () => "/tmp/out.csv"),
    writeTextFile: (path: string, contents: string) => answer("write_text_file", [path, contents], () => null),
  };
  return { api: api as unknown as BackendApi, calls, fail, cells, hold, of: (command: string) => calls.filter((c) => c.command === command) };
}
