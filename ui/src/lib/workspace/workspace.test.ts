import { describe, expect, it } from "vitest";
import { newConnectionConfig } from "../connections/connectionEditor";
import type { SchemaObjects, SessionInfo } from "../types";
import { closeDialog, dialogsShown, NO_DIALOGS, openDialog, requestDialog, type DialogContext } from "./dialogs";
import { initialSession, NO_OBJECTS, sessionReducer, switchDecision, type SessionEvent, type SessionState } from "./session";
import { isTabKind, storedKind, TAB_KINDS, type TabKind } from "./tabKinds";
import { openQuery, openSingleton, openTable, setPending, type TabsState } from "./tabs";
import {
  closeOthers,
  closeQuestion,
  reconnectQuestion,
  initialPersistence,
  initialWorkspace,
  persistTabs,
  tablesToReload,
  windowGuard,
  workspaceReducer,
  type PersistInput,
  type WorkspaceEvent,
  type WorkspaceState,
} from "./workspace";

const info = (schema = "public", tag = "local"): SessionInfo => ({
  id: "s1",
  connection: { ...newConnectionConfig("postgres"), id: "c1", name: "Shop", tag },
  serverVersion: "16.4",
  schema,
  inTransaction: false,
});
const objs = (...tables: string[]): SchemaObjects => ({ tables, views: [], functions: [] });
const run = <S, E>(reduce: (s: S, e: E) => S, s: S, events: E[]) => events.reduce(reduce, s);
const session = (...events: SessionEvent[]) => run(sessionReducer, initialSession(), events);
/** A ready session showing `public` with its objects read. */
const ready = (...more: SessionEvent[]) =>
  session(
    { type: "read", info: info() },
    { type: "schemas", list: ["public", "sales"] },
    { type: "shown", name: "public" },
    { type: "objectsAsked" },
    { type: "objectsAnswered", seq: 1, schema: "public", objects: objs("users") },
    ...more,
  );
const shown = (s: SessionState) => ({ schema: s.schema, tables: s.objects.tables, loading: s.loading, switching: s.switching });

describe("the session", () => {
  it("starts connecting, becomes ready when read (in safe mode for production) or shows why it failed", () => {
    expect(initialSession().boot).toEqual({ state: "connecting" });
    const read = session({ type: "read", info: info("public", "production") });
    expect([read.boot, read.safeMode, read.schema]).toEqual([{ state: "ready" }, true, ""]);
    expect(session({ type: "read", info: info() }).safeMode).toBe(false);
    expect(session({ type: "failed", error: "no route" }).boot).toEqual({ state: "failed", error: "no route" });
  });

  it.each<[string, SessionEvent[], ReturnType<typeof shown>]>([
    [
      "a newer answer for the same schema is not overwritten by an older one landing after it",
      [{ type: "objectsAsked" }, { type: "objectsAsked" }, answer(3, "public", "new"), answer(2, "public", "old")],
      { schema: "public", tables: ["new"], loading: 0, switching: null },
    ],
    [
      "an older answer still counts when the newer request failed",
      [{ type: "objectsAsked" }, { type: "objectsAsked" }, { type: "objectsAnswered", seq: 3, schema: "public", objects: null }, answer(2, "public", "old")],
      { schema: "public", tables: ["old"], loading: 0, switching: null },
    ],
    [
      "an answer for the schema left by a switch is dropped",
      [
        { type: "objectsAsked" },
        { type: "switchStarted", name: "sales" },
        { type: "switchEnded", name: "sales", ok: true },
        answer(2, "public", "stale"),
      ],
      { schema: "sales", tables: [], loading: 0, switching: null },
    ],
    [
      "a switch shows the new schema with no objects until they are read",
      [{ type: "switchStarted", name: "sales" }],
      { schema: "public", tables: ["users"], loading: 1, switching: "sales" },
    ],
    [
      "a failed switch changes nothing but ends",
      [{ type: "switchStarted", name: "sales" }, { type: "switchEnded", name: "sales", ok: false }],
      { schema: "public", tables: ["users"], loading: 0, switching: null },
    ],
    [
      "a reconnect that lands in another schema shows it",
      [{ type: "reconnected", info: info("sales") }],
      { schema: "sales", tables: [], loading: 0, switching: null },
    ],
    [
      "a reconnect without a schema keeps the one shown",
      [{ type: "reconnected", info: info("") }],
      { schema: "public", tables: ["users"], loading: 0, switching: null },
    ],
    [
      "loading never counts below 0",
      [{ type: "loading", delta: -1 }, { type: "loading", delta: 1 }],
      { schema: "public", tables: ["users"], loading: 1, switching: null },
    ],
  ])("%s", (_name, events, expected) => {
    expect(shown(ready(...events))).toEqual(expected);
  });

  it("the start-up switch blocks other switches without counting as loading, and shows the starting schema even when it fails", () => {
    let s = session({ type: "read", info: info("") }, { type: "schemas", list: ["public"] }, { type: "switchStarted", name: "public", startup: true });
    expect([s.loading, s.switching, switchDecision(s, "sales", 0)]).toEqual([0, "public", "ignore"]);
    s = run(sessionReducer, s, [
      { type: "switchEnded", name: "public", ok: false, startup: true },
      { type: "shown", name: "public" },
    ]);
    expect(shown(s)).toEqual({ schema: "public", tables: [], loading: 0, switching: null });
  });

  it.each<[string, SessionState, string, number, ReturnType<typeof switchDecision>]>([
    ["the schema shown", ready(), "public", 0, "ignore"],
    ["another switch waiting", ready({ type: "switchStarted", name: "x" }), "sales", 0, "ignore"],
    ["pending changes", ready(), "sales", 2, "refuse"],
    ["nothing in the way", ready(), "sales", 0, "go"],
  ])("a switch with %s", (_name, s, name, pending, expected) => {
    expect(switchDecision(s, name, pending)).toBe(expected);
  });

  it("keeps safe mode over a reconnect and toggles it", () => {
    const s = session({ type: "read", info: info("public", "production") }, { type: "reconnected", info: info("public", "local") });
    expect(s.safeMode).toBe(true);
    expect(sessionReducer(s, { type: "safeMode", on: false }).safeMode).toBe(false);
  });
});

function answer(seq: number, schema: string, table: string): SessionEvent {
  return { type: "objectsAnswered", seq, schema, objects: objs(table) };
}

// ---- the whole window: a switch closes tabs, and restoring waits for the schema's objects ----

const withTabs = (change: (s: TabsState) => TabsState): WorkspaceEvent => ({ type: "tabs", change });
const ws = (...events: WorkspaceEvent[]) => run(workspaceReducer, initialWorkspace(), events);
const kinds = (s: WorkspaceState) => s.tabs.tabs.map((t) => `${t.kind}:${t.table ?? t.title}`);

describe("a schema switch in the window", () => {
  it("keeps query tabs and tabs with pending changes, closing the others, only once the switch succeeded", () => {
    const start = ws(
      { type: "read", info: info() },
      { type: "shown", name: "public" },
      withTabs((s) => openTable(s, "public", "users", { newTab: true }, []).state),
      withTabs((s) => openTable(s, "public", "orders", { newTab: true }, []).state),
      withTabs((s) => openQuery(s, "select 1")),
      withTabs((s) => openSingleton(s, "overview")),
      // edits arriving while the switch waits
      { type: "switchStarted", name: "sales" },
      withTabs((s) => setPending(s, "t2", 1)),
    );
    expect(kinds(start)).toEqual(["table:users", "table:orders", "query:SQL Query", "overview:Item overview"]);
    expect(kinds(workspaceReducer(start, { type: "switchEnded", name: "sales", ok: false }))).toEqual(kinds(start));
    const after = workspaceReducer(start, { type: "switchEnded", name: "sales", ok: true });
    expect(kinds(after)).toEqual(["table:orders", "query:SQL Query"]);
    expect(after.session.schema).toBe("sales");
    // the start-up switch and a reconnect close nothing
    expect(kinds(workspaceReducer(start, { type: "switchEnded", name: "sales", ok: true, startup: true }))).toEqual(kinds(start));
    expect(kinds(workspaceReducer(start, { type: "reconnected", info: info("sales") }))).toEqual(kinds(start));
  });
});

describe("a transaction begun in a query tab", () => {
  // Tabs t1 (orders, one pending change), t2 (customers), t3 and t4 (query tabs).
  const tabs = () =>
    ws(
      { type: "read", info: info() },
      { type: "shown", name: "public" },
      withTabs((s) => openTable(s, "public", "orders", { newTab: true }, []).state),
      withTabs((s) => openTable(s, "public", "customers", { newTab: true }, []).state),
      withTabs((s) => openQuery(s, "BEGIN")),
      withTabs((s) => openQuery(s, "select 1")),
      withTabs((s) => setPending(s, "t1", 1)),
    );
  const begun = () => workspaceReducer(tabs(), { type: "transaction", open: true, by: "t3" });

  it("makes closing the tab that began it ask, and keeps that tab among Close Other Tabs", () => {
    const s = begun();
    expect([closeQuestion(s, "t1"), closeQuestion(s, "t2"), closeQuestion(s, "t3"), closeQuestion(s, "t4")]).toEqual(["pending", null, "transaction", null]);
    expect(kinds({ ...s, tabs: closeOthers(s, "t2") })).toEqual(["table:orders", "table:customers", "query:SQL Query"]);
    const ended = workspaceReducer(s, { type: "transaction", open: false, by: "t4" });
    expect(closeQuestion(ended, "t3")).toBeNull();
    expect(kinds({ ...ended, tabs: closeOthers(ended, "t2") })).toEqual(["table:orders", "table:customers"]);
  });

  it("guards the window while it is open, and its end reloads the table tabs without pending changes", () => {
    expect(windowGuard(tabs())).toEqual({ guarded: true, pending: 1, transaction: false });
    const s = begun();
    expect(windowGuard(s)).toEqual({ guarded: true, pending: 1, transaction: true });
    const withoutEdits = workspaceReducer(s, withTabs((t) => setPending(t, "t1", 0)));
    expect(windowGuard(withoutEdits).guarded).toBe(true);
    const ended = workspaceReducer(withoutEdits, { type: "transaction", open: false, by: "t3" });
    expect([windowGuard(ended).guarded, ended.transaction.ended]).toEqual([false, 1]);
    expect(tablesToReload(s)).toEqual(["t2"]);
    expect(tablesToReload(ended)).toEqual(["t1", "t2"]);
  });

  it("makes Reconnect ask while it is open, whoever began it, and not for pending edits alone", () => {
    expect(reconnectQuestion(tabs())).toBeNull();
    expect(reconnectQuestion(begun())).toBe("transaction");
    expect(reconnectQuestion(ws({ type: "read", info: { ...info(), inTransaction: true } }))).toBe("transaction");
    const reconnected = workspaceReducer(begun(), { type: "reconnected", info: info() });
    expect(reconnectQuestion(reconnected)).toBeNull();
  });

  it("is read from the session's description at start-up, and ended by a reconnect's new connection", () => {
    const open = ws({ type: "read", info: { ...info(), inTransaction: true } });
    expect(open.transaction).toEqual({ open: true, owner: null, ended: 0 });
    const again = workspaceReducer(open, { type: "reconnected", info: info() });
    expect(again.transaction).toEqual({ open: false, owner: null, ended: 1 });
  });
});

describe("restoring and writing the open tabs", () => {
  const STORED = [
    { kind: "table", schema: "public", table: "users" },
    { kind: "table", schema: "sales", table: "invoices" },
    { kind: "query", title: "Mine", sql: "select 2" },
    { kind: "ai" },
    { kind: "someday" },
  ];
  const input = (s: WorkspaceState, over: Partial<PersistInput> = {}): PersistInput => ({
    session: s.session,
    tabs: s.tabs,
    enabled: true,
    readStored: () => STORED,
    liveSql: () => undefined,
    ...over,
  });
  /** Runs the window's events, looking after each as the window does; returns the tabs and what was written. */
  function drive(events: WorkspaceEvent[], over: Partial<PersistInput> = {}) {
    let s = initialWorkspace();
    let p = initialPersistence();
    const writes: string[] = [];
    const look = () => {
      const r = persistTabs(p, input(s, over));
      p = r.persistence;
      if (r.restored) {
        s = { ...s, tabs: r.restored };
        look();
      }
      if (r.write !== undefined) writes.push(r.write);
    };
    for (const e of events) {
      s = workspaceReducer(s, e);
      look();
    }
    return { tabs: kinds(s), writes, persistence: p, state: s };
  }
  const start: WorkspaceEvent[] = [
    { type: "read", info: info() },
    { type: "schemas", list: ["public", "sales"] },
    { type: "shown", name: "public" },
    { type: "objectsAsked" },
  ];

  it("waits for the schema's objects, restores the current schema's tabs once, then writes each change", () => {
    const r = drive([...start, answer(1, "public", "users"), withTabs((s) => openQuery(s, "select 3"))]);
    expect(r.tabs).toEqual(["table:users", "query:Mine", "ai:Ask AI", "processes:Processes", "query:SQL Query 2"]);
    expect(r.writes.map((w) => JSON.parse(w).length)).toEqual([4, 5]);
  });

  it("a schema switch while the objects are read: the old schema's answer is dropped and the new one's tables restore", () => {
    const r = drive([
      ...start,
      { type: "switchStarted", name: "sales" },
      { type: "switchEnded", name: "sales", ok: true },
      answer(1, "public", "users"),
      { type: "objectsAsked" },
      answer(2, "sales", "invoices"),
    ]);
    expect(r.tabs).toEqual(["table:invoices", "query:Mine", "ai:Ask AI", "processes:Processes"]);
  });

  it.each<[string, WorkspaceEvent[], Partial<PersistInput>, string[], number]>([
    ["restoring off: restores nothing but still writes", [...start, answer(1, "public", "users")], { enabled: false }, [], 1],
    ["a schema without tables or views: neither restores nor writes", [...start, answer(1, "public", "")], {}, [], 0],
  ])("%s", (_name, events, over, tabs, writes) => {
    const r = drive(
      events.map((e) => (e.type === "objectsAnswered" && e.objects?.tables[0] === "" ? { ...e, objects: NO_OBJECTS } : e)),
      over,
    );
    expect(r.tabs).toEqual(tabs);
    expect(r.writes).toHaveLength(writes);
  });

  it("writes a query tab's typed text, and writes nothing when the stored form did not change", () => {
    const events = [...start, answer(1, "public", "users")];
    const r = drive(events, { readStored: () => [{ kind: "query", title: "Q", sql: "" }], liveSql: (id) => (id === "t1" ? "select 9" : undefined) });
    expect(r.writes.map((w) => JSON.parse(w))).toEqual([[{ kind: "query", title: "Q", sql: "select 9" }]]);
    const typed = { liveSql: (id: string) => (id === "t1" ? "select 9" : undefined) };
    expect(persistTabs(r.persistence, input(r.state, typed)).write).toBeUndefined();
    expect(persistTabs(r.persistence, input(r.state)).write).toBe('[{"kind":"query","title":"Q","sql":""}]');
  });
});

describe("the kinds of tab", () => {
  it("every kind has its rules; a stored record of an unknown kind restores as the process list", () => {
    const all: TabKind[] = ["table", "query", "ai", "overview", "processes"];
    expect(Object.keys(TAB_KINDS).sort()).toEqual([...all].sort());
    expect(all.every(isTabKind)).toBe(true);
    expect([isTabKind("toString"), isTabKind("x"), isTabKind(3)]).toEqual([false, false, false]);
    expect([storedKind({ kind: "query" }), storedKind({ kind: "x" }), storedKind(null), storedKind({ kind: "constructor" })]).toEqual([
      "query",
      "processes",
      "processes",
      "processes",
    ]);
  });
});

describe("the dialogs", () => {
  const ctx = (currentTable: string | null = null): DialogContext => ({ currentTable });

  it.each<[string, Parameters<typeof requestDialog>[0], DialogContext, ReturnType<typeof requestDialog>]>([
    ["export preselects the current table", "export", ctx("orders"), { kind: "export", tables: ["orders"] }],
    ["export without a table tab", "export", ctx(), { kind: "export", tables: [] }],
    ["CSV import for the current table", "importCsv", ctx("orders"), { kind: "importCsv", table: "orders" }],
    ["restore is the backup dialog's other mode", "restore", ctx(), { kind: "backup", mode: "restore" }],
    ["the schema picker", "schemaPicker", ctx(), { kind: "schemaPicker" }],
  ])("%s", (_name, request, c, expected) => {
    expect(requestDialog(request, c)).toEqual(expected);
  });

  it("opening replaces the dialog in its slot; dialogs of other slots stay open, in their stacking order", () => {
    let s = openDialog(NO_DIALOGS, { kind: "export", tables: [] });
    s = openDialog(s, { kind: "openAnything" });
    s = openDialog(s, { kind: "settings", startPage: "ai" });
    s = openDialog(s, { kind: "discardTab", tabId: "t1" });
    expect(dialogsShown(s).map((d) => d.kind)).toEqual(["discardTab", "settings", "openAnything"]);
    // The questions share one slot: a later one replaces the earlier.
    expect(dialogsShown(openDialog(s, { kind: "reconnect" })).map((d) => d.kind)).toEqual(["reconnect", "settings", "openAnything"]);
    // closing names a kind: a slot taken over by another kind stays
    expect(closeDialog(s, "export")).toBe(s);
    expect(dialogsShown(closeDialog(s, "settings")).map((d) => d.kind)).toEqual(["discardTab", "openAnything"]);
    expect(requestDialog("settings", ctx(), { startPage: "ai" })).toEqual({ kind: "settings", startPage: "ai" });
  });
});
