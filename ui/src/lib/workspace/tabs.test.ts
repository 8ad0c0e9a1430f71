import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { loadJson, saveJson } from "../settings/settingsStore";
import {
  closeOtherTabs,
  closeTab,
  currentTab,
  emptyTabs,
  goBack,
  goForward,
  isRestoreMoment,
  keepQueryTabs,
  keepTab,
  nextTab,
  openQuery,
  openSingleton,
  openTable,
  pendingTotal,
  prevTab,
  restoreTabs,
  serializeTabs,
  setPending,
  setQuerySql,
  switchTo,
  tabLabel,
  tabsKey,
  type TabsState,
} from "./tabs";

const ids = (s: TabsState) => s.tabs.map((t) => t.id);
const open = (s: TabsState, table: string, opts = {}) => openTable(s, "public", table, opts, ["v_orders"]).state;
/** Three kept table tabs a, b, c with c current. */
const three = () => ["a", "b", "c"].reduce((s, t) => open(s, t, { newTab: true }), emptyTabs());

describe("opening tables", () => {
  it("makes an open table current instead of opening it twice, unless filters or a view are asked for", () => {
    let s = open(emptyTabs(), "users");
    s = open(s, "orders", { newTab: true });
    s = open(s, "users");
    expect(ids(s)).toEqual(["t1", "t2"]);
    expect(s.current).toBe("t1");
    s = open(s, "users", { filters: [{ column: "id", op: "=", value: "1" }] });
    s = open(s, "users", { view: "structure", newTab: true });
    // the filtered tab took the place of the users preview tab; the structure tab was appended
    expect(s.tabs.map((t) => [t.id, t.table, t.filters?.length ?? 0, t.view ?? "-"])).toEqual([
      ["t3", "users", 1, "-"],
      ["t2", "orders", 0, "-"],
      ["t4", "users", 0, "structure"],
    ]);
  });

  it("keeps replacing one preview tab until it holds pending changes", () => {
    let s = open(emptyTabs(), "a");
    let r = openTable(s, "public", "b", {}, []);
    expect(r.replaced).toBe("t1");
    s = r.state;
    expect(s.tabs.map((t) => [t.id, t.table, t.preview])).toEqual([["t2", "b", true]]);
    s = setPending(s, "t2", 1);
    expect(s.tabs[0].preview).toBe(false);
    r = openTable(s, "public", "c", {}, []);
    expect(r.replaced).toBeNull();
    expect(r.state.tabs.map((t) => t.table)).toEqual(["b", "c"]);
    expect(r.state.back).toEqual(["t2"]);
  });

  it("marks views and never reuses ids", () => {
    let s = open(emptyTabs(), "v_orders", { newTab: true });
    expect(s.tabs[0]).toMatchObject({ isView: true, preview: false });
    s = closeTab(s, "t1").state;
    s = open(s, "x");
    expect(ids(s)).toEqual(["t2"]);
  });
});

describe("other tabs", () => {
  it("numbers query tabs and opens the singleton kinds once", () => {
    let s = openQuery(emptyTabs(), "");
    s = openQuery(s, "select 1");
    s = openQuery(s, "select 2", "Users", true);
    expect(s.tabs.map((t) => [t.title, t.run])).toEqual([["SQL Query", false], ["SQL Query 2", false], ["Users", true]]);
    s = openSingleton(s, "ai");
    s = switchTo(s, "t1");
    s = openSingleton(s, "ai");
    expect(s.tabs.filter((t) => t.kind === "ai").map(tabLabel)).toEqual(["Ask AI"]);
    expect(s.current).toBe("t4");
  });
});

describe("navigation", () => {
  it("goes back and forward, skipping closed tabs, and a switch empties the forward stack", () => {
    let s = switchTo(switchTo(three(), "t1"), "t2"); // back: t1 t2 t3 t1 … current t2
    s = goBack(s);
    expect(s.current).toBe("t1");
    s = goForward(s);
    expect(s.current).toBe("t2");
    s = closeTab(s, "t1").state;
    s = goBack(s); // t1 is closed and dropped; t3 before it
    expect(s.current).toBe("t3");
    s = switchTo(s, "t2");
    expect(s.forward).toEqual([]);
    expect(goForward(s)).toBe(s);
  });

  it("wraps next and previous", () => {
    const s = three();
    expect(nextTab(s).current).toBe("t1");
    expect(prevTab(s).current).toBe("t2");
    expect(nextTab(emptyTabs())).toEqual(emptyTabs());
  });
});

describe("closing", () => {
  it("makes the right-hand neighbour current, else the new last tab, else none", () => {
    let s = switchTo(three(), "t2");
    s = closeTab(s, "t2").state;
    expect(s.current).toBe("t3");
    s = closeTab(s, "t3").state;
    expect(s.current).toBe("t1");
    s = closeTab(s, "t1").state;
    expect([s.tabs.length, s.current]).toEqual([0, null]);
  });

  it("asks before closing a tab with pending changes unless forced", () => {
    let s = setPending(three(), "t3", 2);
    const r = closeTab(s, "t3");
    expect(r.confirm).toBe(true);
    expect(r.state).toBe(s);
    s = closeTab(s, "t3", true).state;
    expect(ids(s)).toEqual(["t1", "t2"]);
    expect(s.pending).toEqual({});
  });

  it("closes other tabs without pending changes, leaving an open tab current", () => {
    let s = three(); // current t3
    s = setPending(s, "t2", 1);
    const r = closeOtherTabs(s, "t1");
    expect(r.closed).toEqual(["t3"]);
    expect(ids(r.state)).toEqual(["t1", "t2"]);
    expect(r.state.current).toBe("t2");
  });

  it("keeps a preview tab on request", () => {
    const s = open(emptyTabs(), "a");
    expect(keepTab(s, "t1").tabs[0].preview).toBe(false);
    expect(keepTab(keepTab(s, "t1"), "t1")).toEqual(keepTab(s, "t1"));
  });
});

describe("schema switch", () => {
  it("keeps only the query tabs and tabs holding pending changes; a current kept tab stays current, else none is", () => {
    let s = open(emptyTabs(), "a", { newTab: true });
    s = openQuery(s, "select 1");
    s = openSingleton(s, "overview");
    s = openQuery(s, "select 2");
    const kept = keepQueryTabs(s);
    expect(ids(kept.state)).toEqual(["t2", "t4"]);
    expect(kept.closed).toEqual(["t1", "t3"]);
    expect(kept.state.current).toBe("t4");
    // Edits made while a schema switch waited on the connection are never thrown away with their tab.
    const withEdits = keepQueryTabs(switchTo(setPending(s, "t1", 2), "t1"));
    expect(ids(withEdits.state)).toEqual(["t1", "t2", "t4"]);
    expect(withEdits.closed).toEqual(["t3"]);
    expect([withEdits.state.current, pendingTotal(withEdits.state)]).toEqual(["t1", 2]);

    const fromTable = keepQueryTabs(switchTo(s, "t1"));
    expect(fromTable.state.current).toBeNull();
    expect(currentTab(fromTable.state)).toBeNull();
    // Back skips the closed tabs' ids.
    const back = goBack(goBack(switchTo(fromTable.state, "t2")));
    expect([back.current, back.back, back.forward]).toEqual(["t2", ["t1"], ["t2", "t4"]]);
    const queriesOnly = openQuery(emptyTabs(), "x");
    expect(keepQueryTabs(queriesOnly).state).toBe(queriesOnly);
  });
});

describe("persistence", () => {
  const ctx = { enabled: true, schema: "public", tables: ["users", "orders"], views: ["v_orders"] };

  it("stores kinds, tables and query texts in tab order, and restores them into a fresh window", () => {
    let s = open(emptyTabs(), "users", { newTab: true });
    s = open(s, "v_orders", { filters: [{ column: "id", op: "=", value: "1" }] });
    s = openQuery(s, "select 1", "Mine");
    s = setQuerySql(s, s.current!, "select 2");
    s = openSingleton(s, "processes");
    const storage = new MemoryStorage();
    saveJson(storage, tabsKey("conn-1"), serializeTabs(s.tabs));
    expect(storage.json(tabsKey("conn-1"))).toEqual([
      { kind: "table", schema: "public", table: "users" },
      { kind: "table", schema: "public", table: "v_orders" },
      { kind: "query", title: "Mine", sql: "select 2" },
      { kind: "processes" },
    ]);

    const fresh = restoreTabs(emptyTabs(), loadJson(storage, tabsKey("conn-1"), []), ctx);
    expect(fresh.tabs).toEqual([
      { id: "t1", kind: "table", schema: "public", table: "users", isView: false, preview: false },
      { id: "t2", kind: "table", schema: "public", table: "v_orders", isView: true, preview: false },
      { id: "t3", kind: "query", title: "Mine", sql: "select 2", run: false },
      { id: "t4", kind: "processes", title: "Processes" },
    ]);
    expect(fresh.current).toBe("t1");
  });

  it("skips tables of other schemas or gone ones, fills missing fields, and maps unknown kinds", () => {
    const stored = [
      { kind: "table", schema: "other", table: "users" },
      { kind: "table", schema: "public", table: "dropped" },
      { kind: "table", schema: "public" },
      { kind: "query" },
      { kind: "query", title: 5, sql: "x" },
      { kind: "ai" },
      { kind: "ai" },
      { kind: "chart" },
      null,
      "junk",
    ];
    const s = restoreTabs(emptyTabs(), stored, ctx);
    expect(s.tabs.map((t) => [t.kind, t.title, t.sql])).toEqual([
      ["query", "SQL Query", ""],
      ["query", "SQL Query 2", "x"],
      ["ai", "Ask AI", undefined],
      ["processes", "Processes", undefined],
    ]);
  });

  it("keeps the tabs opened before the restore after the restored ones, unless a restored tab shows the same", () => {
    let s = openQuery(emptyTabs(), "typed before the restore");
    s = open(s, "users", { newTab: true });
    s = open(s, "orders", { newTab: true });
    const r = restoreTabs(s, [{ kind: "table", schema: "public", table: "users" }, { kind: "query", sql: "stored" }], ctx);
    expect(r.tabs.map((t) => [t.kind, t.table ?? t.sql])).toEqual([
      ["table", "users"],
      ["query", "stored"],
      ["query", "typed before the restore"],
      ["table", "orders"],
    ]);
    expect(r.current).toBe(r.tabs[0].id);
    expect(new Set(r.tabs.map((t) => t.id)).size).toBe(4);
  });

  it("restores nothing when off, when nothing usable is stored, or from a damaged record", () => {
    const s = open(emptyTabs(), "users");
    expect(restoreTabs(s, [{ kind: "query", sql: "x" }], { ...ctx, enabled: false })).toBe(s);
    expect(restoreTabs(s, [{ kind: "table", schema: "public", table: "gone" }], ctx)).toBe(s);
    expect(restoreTabs(s, { kind: "query" }, ctx)).toBe(s);
  });

  it("never stores the text of a query that sets a password", () => {
    const s = openQuery(emptyTabs(), "ALTER USER app WITH PASSWORD 'hunter2'", "Rotate");
    expect(serializeTabs(s.tabs)).toEqual([{ kind: "query", title: "Rotate", sql: "" }]);
  });

  it.each([
    [{ sessionKnown: true, schema: "public", tables: ["t"], views: [] }, true],
    [{ sessionKnown: true, schema: "public", tables: [], views: ["v"] }, true],
    [{ sessionKnown: true, schema: "public", tables: [], views: [] }, false],
    [{ sessionKnown: true, schema: "", tables: ["t"], views: [] }, false],
    [{ sessionKnown: false, schema: "public", tables: ["t"], views: [] }, false],
  ])("restore moment %o → %s", (args, expected) => {
    expect(isRestoreMoment(args)).toBe(expected);
  });
});
