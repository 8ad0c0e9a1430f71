import { describe, expect, it } from "vitest";
import { createBackendApi, errorText, type BackendApi } from "./backend";
import type { ConnectionConfig, TableQuery } from "./types";

const profile = { id: "p1", name: "Local" } as unknown as ConnectionConfig;
const query: TableQuery = { schema: "public", table: "t", limit: 300, offset: 0, filters: [], rawWhere: null, sorts: [] };

function recorder() {
  const calls: { command: string; args: unknown }[] = [];
  const api = createBackendApi(<T,>(command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    return Promise.resolve(null as T);
  });
  return { api, calls };
}

// Every method: how it is called, and the exact command and argument object that go to the core.
const cases: [string, (api: BackendApi) => unknown, string, Record<string, unknown>][] = [
  ["listConnections", (a) => a.listConnections(), "list_connections", {}],
  ["saveConnection", (a) => a.saveConnection(profile), "save_connection", { config: profile, password: null }],
  ["saveConnection pw", (a) => a.saveConnection(profile, "pw"), "save_connection", { config: profile, password: "pw" }],
  ["deleteConnection", (a) => a.deleteConnection("x"), "delete_connection", { id: "x" }],
  ["hasSavedPassword", (a) => a.hasSavedPassword("x"), "has_saved_password", { id: "x" }],
  ["testConnection", (a) => a.testConnection(profile), "test_connection", { config: profile, password: null }],
  ["connect", (a) => a.connect(profile), "connect", { config: profile, password: null }],
  ["openWorkspace", (a) => a.openWorkspace("s", "T"), "open_workspace", { sessionId: "s", title: "T" }],
  ["showWelcome", (a) => a.showWelcome(), "show_welcome", {}],
  ["setCloseGuard", (a) => a.setCloseGuard("s", true), "set_close_guard", { sessionId: "s", guarded: true }],
  ["sessionInfo", (a) => a.sessionInfo("s"), "session_info", { sessionId: "s" }],
  ["disconnect", (a) => a.disconnect("s"), "disconnect", { sessionId: "s" }],
  ["reconnect", (a) => a.reconnect("s"), "reconnect", { sessionId: "s" }],
  ["listSchemas", (a) => a.listSchemas("s"), "list_schemas", { sessionId: "s" }],
  ["setSchema", (a) => a.setSchema("s", "x"), "set_schema", { sessionId: "s", schema: "x" }],
  ["listObjects", (a) => a.listObjects("s", "x"), "list_objects", { sessionId: "s", schema: "x" }],
  ["fetchTable", (a) => a.fetchTable("s", query), "fetch_table", { sessionId: "s", query }],
  ["tableStructure", (a) => a.tableStructure("s", "x", "t"), "table_structure", { sessionId: "s", schema: "x", table: "t" }],
  ["tableInfo", (a) => a.tableInfo("s", "x", "t"), "table_info", { sessionId: "s", schema: "x", table: "t" }],
  ["tableDdl", (a) => a.tableDdl("s", "x", "t"), "table_ddl", { sessionId: "s", schema: "x", table: "t" }],
  ["processListSql", (a) => a.processListSql("s"), "process_list_sql", { sessionId: "s" }],
  ["execute", (a) => a.execute("s", "SELECT 1"), "execute", { sessionId: "s", sql: "SELECT 1" }],
  ["previewChanges", (a) => a.previewChanges("s", []), "preview_changes", { sessionId: "s", changes: [] }],
  ["applyChanges", (a) => a.applyChanges("s", []), "apply_changes", { sessionId: "s", changes: [] }],
  [
    "exportCsv",
    (a) => a.exportCsv("s", "SELECT 1", "/f.csv", { delimiter: ";", header: true, nullAsEmpty: false, lineBreakToSpace: true, escapeFormulas: true }),
    "export_csv",
    { sessionId: "s", sql: "SELECT 1", path: "/f.csv", delimiter: ";", header: true, nullAsEmpty: false, lineBreakToSpace: true, escapeFormulas: true },
  ],
  [
    "importCsv",
    (a) => a.importCsv("s", "/f.csv", "app", "t", { delimiter: ";", header: true, emptyAsNull: false }, [["a", 2], ["b", 0]]),
    "import_csv",
    { sessionId: "s", path: "/f.csv", schema: "app", table: "t", delimiter: ";", header: true, emptyAsNull: false, columns: ["a", "b"], fields: [2, 0] },
  ],
  ["sqlExportParts", (a) => a.sqlExportParts("s", "app", ["t"], ["v"]), "sql_export_parts", { sessionId: "s", schema: "app", tables: ["t"], views: ["v"] }],
  ["writeTextFile", (a) => a.writeTextFile("/f", "c"), "write_text_file", { path: "/f", contents: "c" }],
  ["readTextFile", (a) => a.readTextFile("/f"), "read_text_file", { path: "/f" }],
  ["readTextSample", (a) => a.readTextSample("/f", 64), "read_text_sample", { path: "/f", maxBytes: 64 }],
  ["aiStatus", (a) => a.aiStatus(), "ai_status", {}],
  ["aiSetKey", (a) => a.aiSetKey("claude", "k"), "ai_set_key", { provider: "claude", key: "k" }],
  ["aiClearKey", (a) => a.aiClearKey("openai"), "ai_clear_key", { provider: "openai" }],
  ["aiAntLogin", (a) => a.aiAntLogin(), "ai_ant_login", {}],
  ["chatgptStatus", (a) => a.chatgptStatus(), "chatgpt_status", {}],
  ["chatgptSignIn", (a) => a.chatgptSignIn(), "chatgpt_sign_in", {}],
  ["chatgptSignOut", (a) => a.chatgptSignOut(), "chatgpt_sign_out", {}],
  ["chatgptModels", (a) => a.chatgptModels(), "chatgpt_models", {}],
  ["chatgptWelcomed", (a) => a.chatgptWelcomed(), "chatgpt_welcomed", {}],
  ["openHelpUrl", (a) => a.openHelpUrl("u"), "open_help_url", { url: "u" }],
  ["aiAsk", (a) => a.aiAsk("s", { q: 1 }), "ai_ask", { sessionId: "s", request: { q: 1 } }],
  ["renameGroup", (a) => a.renameGroup("a", "b"), "rename_group", { from: "a", to: "b" }],
  ["copyConnectionUrl", (a) => a.copyConnectionUrl("x", true), "copy_connection_url", { id: "x", withPassword: true }],
  ["pickPath bare", (a) => a.pickPath("open"), "pick_path", { mode: "open", defaultName: null, filterName: null, extensions: [] }],
  [
    "pickPath full",
    (a) => a.pickPath("save", { defaultName: "d.sql", filterName: "SQL", extensions: ["sql"] }),
    "pick_path",
    { mode: "save", defaultName: "d.sql", filterName: "SQL", extensions: ["sql"] },
  ],
  ["executeReadonly", (a) => a.executeReadonly("s", "q"), "execute_readonly", { sessionId: "s", sql: "q" }],
  ["runStatements", (a) => a.runStatements("s", ["a"], false), "run_statements", { sessionId: "s", statements: ["a"], transaction: false }],
  ["itemOverview", (a) => a.itemOverview("s", "x"), "item_overview", { sessionId: "s", schema: "x" }],
  ["searchDatabase", (a) => a.searchDatabase("s", "x", "t"), "search_database", { sessionId: "s", schema: "x", term: "t" }],
  ["killProcess", (a) => a.killProcess("s", "42"), "kill_process", { sessionId: "s", pid: "42" }],
  [
    "backupDatabase",
    (a) => a.backupDatabase(profile, null, "db", "/b", true, null),
    "backup_database",
    { config: profile, password: null, database: "db", path: "/b", customFormat: true, toolsDir: null },
  ],
  [
    "restoreDatabase",
    (a) => a.restoreDatabase(profile, "pw", "db", "/b", "/tools"),
    "restore_database",
    { config: profile, password: "pw", database: "db", path: "/b", toolsDir: "/tools" },
  ],
];

describe("BackendApi", () => {
  it.each(cases)("%s sends its command and keys", async (_name, call, command, args) => {
    const { api, calls } = recorder();
    await call(api);
    expect(calls).toEqual([{ command, args }]);
  });

  it("has one method for each of the 50 commands", () => {
    const { api } = recorder();
    expect(Object.keys(api)).toHaveLength(50);
    const commands = new Set(cases.map((c) => c[2]));
    expect(commands.size).toBe(50);
  });

  it("passes the reply and the failure through unchanged", async () => {
    const reply = [{ id: "a" }];
    const ok = createBackendApi(<T,>() => Promise.resolve(reply as T));
    await expect(ok.listConnections()).resolves.toBe(reply);
    const bad = createBackendApi(() => Promise.reject("connection is closed"));
    await expect(bad.sessionInfo("s")).rejects.toBe("connection is closed");
  });
});

describe("errorText", () => {
  it.each([
    ["connection is closed", "connection is closed"],
    [new Error("boom"), "boom"],
    [new TypeError("bad type"), "bad type"],
    [42, "42"],
    [{ a: 1 }, '{"a":1}'],
    [null, "null"],
    [undefined, "undefined"],
  ])("%o gives %s", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
