// @vitest-environment happy-dom
import { act, useEffect, useRef } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import type { BackendApi } from "../frame/backend";
import { ShellBridge } from "../frame/shell";
import type { SessionInfo } from "../frame/types";
import type { ConnectionConfig, SchemaObjects } from "../lib/types";
import { MemoryStorage } from "../lib/testing/memoryStorage";
import { settingsStore } from "../settings/store";
import { useBackend, useWorkspace } from "../host/context";
import type { QueryTabProps, TabActions, TableTabProps } from "../host/contract";
import { TAB_VIEWS, type TabViews } from "./tabViews";
import { SQL_WRITE_DELAY_MS } from "./useTabHosting";
import { WorkspaceWindow } from "./WorkspaceWindow";

const profile: ConnectionConfig = {
  id: "conn-1",
  name: "Shop",
  driver: "postgres",
  host: "h",
  port: 5432,
  user: "u",
  database: "shop",
  sslMode: "prefer",
  passwordMode: "keychain",
  color: "",
  tag: "",
  group: "",
  bootstrap: "",
  ssh: null,
};

const OBJECTS: Record<string, SchemaObjects> = {
  public: { tables: ["customers", "orders"], views: ["big_orders"], functions: ["f"] },
  sales: { tables: ["invoices"], views: [], functions: [] },
  empty: { tables: [], views: [], functions: [] },
  big: { tables: Array.from({ length: 5000 }, (_, i) => `t_${i}`), views: ["v"], functions: [] },
};

/** A fake core: the session commands answer from memory; every call is recorded. */
function fakeCore(over: { connection?: Partial<ConnectionConfig>; schema?: string; schemas?: string[]; schemaGate?: Promise<void> } = {}) {
  const calls: [string, ...unknown[]][] = [];
  // What the session's connection holds: BEGIN opens a transaction, COMMIT and ROLLBACK end it.
  const session = { inTransaction: false };
  const info = (): SessionInfo => ({
    id: "s1",
    connection: { ...profile, ...over.connection },
    serverVersion: "16.2",
    schema: over.schema ?? "public",
    inTransaction: session.inTransaction,
  });
  const record =
    <A extends unknown[], R>(name: string, body: (...args: A) => R) =>
    (...args: A) => {
      calls.push([name, ...args]);
      return body(...args);
    };
  const api = {
    sessionInfo: record("session_info", () => Promise.resolve(info())),
    listSchemas: record("list_schemas", () => Promise.resolve(over.schemas ?? ["public", "sales", "empty"])),
    setSchema: record("set_schema", async (_s: string, name: string) => {
      await over.schemaGate;
      if (name === "broken") throw "ERROR: no such schema";
      return null;
    }),
    listObjects: record("list_objects", (_s: string, schema: string) => Promise.resolve(OBJECTS[schema] ?? OBJECTS.empty)),
    // A new connection holds no transaction.
    reconnect: record("reconnect", () => {
      session.inTransaction = false;
      return Promise.resolve(info());
    }),
    showWelcome: record("show_welcome", () => Promise.resolve(null)),
    setCloseGuard: record("set_close_guard", () => Promise.resolve(null)),
    execute: record("execute", async (_s: string, sql: string) => {
      if (/^\s*(begin|start transaction)\b/i.test(sql)) session.inTransaction = true;
      if (/^\s*(commit|rollback)\b/i.test(sql)) session.inTransaction = false;
      return [];
    }),
    runStatements: record("run_statements", (_s: string, st: string[]) => Promise.resolve(st)),
    tableDdl: record("table_ddl", () => Promise.resolve("CREATE TABLE x ();")),
    processListSql: record("process_list_sql", () => Promise.resolve("SHOW PROCESSLIST")),
    itemOverview: record("item_overview", () => Promise.resolve({ columns: [], rows: [], affected: null, elapsedMs: 0 })),
  };
  return { api: api as unknown as BackendApi, calls, session, names: () => calls.map((c) => c[0]) };
}

/** The shell side: window operations are recorded, and "menu" events can be delivered. */
function fakeShell() {
  const ops: [string, unknown][] = [];
  const bridge = new ShellBridge(async (path, body) => {
    ops.push([path, body]);
    return null;
  });
  return { bridge, ops, menu: (id: string) => act(() => bridge.deliver("menu", JSON.stringify(id))) };
}

// A table view that reports what the test tells it to, through the real inputs the window gives it.
const tableViews = new Map<string, TableTabProps>();
const tableActions = new Map<string, Required<Pick<TabActions, "reload" | "commit" | "preview" | "discard">>>();
function FakeTableTab(props: TableTabProps) {
  tableViews.set(props.table, props);
  const { register, table } = props;
  useEffect(() => {
    const a = { reload: vi.fn(), commit: vi.fn(), preview: vi.fn(), discard: vi.fn() };
    tableActions.set(table, a);
    register(a);
  }, [register, table]);
  return <div className="fake-table">{props.table}</div>;
}

/** A query tab as plain editable text: what the window does with a query tab's text, its save and its run. */
function PlainQueryTab({ initialSql, active, onSqlChange, onSaveQuery, register }: QueryTabProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  const api = useBackend();
  const { sessionId } = useWorkspace();
  useEffect(() => {
    register({
      save: () => onSaveQuery(area.current?.value ?? ""),
      runAll: () => void api.execute(sessionId, area.current?.value ?? "").catch(() => {}),
    });
  }, [register, onSaveQuery, api, sessionId]);
  useEffect(() => {
    if (active) area.current?.focus();
  }, [active]);
  return <textarea ref={area} className="plain-query" defaultValue={initialSql} onChange={(ev) => onSqlChange(ev.target.value)} />;
}

const views: TabViews = {
  ...TAB_VIEWS,
  table: { ...TAB_VIEWS.table, view: FakeTableTab },
  query: { ...TAB_VIEWS.query, view: PlainQueryTab },
};

const dom = rootPerTest();
let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  tableViews.clear();
  tableActions.clear();
  settingsStore.updateSettings({ restoreTabs: true, confirmDelete: true, cmdTOpens: "query", editorFontSize: 12.5, gridFontSize: 12 });
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

async function mount(core = fakeCore(), shellFake = fakeShell()) {
  act(() => dom.root.render(<WorkspaceWindow sessionId="s1" deps={{ api: core.api, bridge: shellFake.bridge, storage, views }} />));
  await flush();
  return { core, shell: shellFake };
}

const $ = (sel: string) => document.querySelector(sel) as HTMLElement | null;
const $$ = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const textOf = (sel: string) => $$(sel).map((e) => e.textContent);
const click = async (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  await act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0 })));
  await flush();
};
const press = async (el: Element | null, type = "mousedown", button = 0) => {
  await act(async () => void el!.dispatchEvent(new MouseEvent(type, { bubbles: true, button })));
  await flush();
};
const sidebarItem = (name: string) => $$(".sb-item").find((e) => e.title === name) ?? null;
const button = (text: string) => $$("button").find((b) => b.textContent === text || b.title === text) ?? null;
const tabs = () => textOf(".tab .tab-label");
const openTable = async (name: string, newTab = false) => {
  const el = sidebarItem(name)!;
  await act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0, ctrlKey: newTab })));
  await flush();
};
const report = async (table: string, count: number) => {
  await act(async () => tableViews.get(table)!.onPending(count));
  await flush();
};

describe("start-up", () => {
  it("shows Connecting… until the session answers, then the schema's objects and the window title", async () => {
    let answer: (i: SessionInfo) => void = () => {};
    const core = fakeCore();
    const real = core.api.sessionInfo;
    (core.api as { sessionInfo: unknown }).sessionInfo = () => new Promise<SessionInfo>((r) => (answer = r));
    const { shell } = await mount(core);
    expect($(".workspace")?.textContent).toBe("Connecting…");
    const info = await real("s1");
    await act(async () => answer(info));
    await flush();
    expect(textOf(".sb-item[data-group=tables] .sb-name")).toEqual(["customers", "orders"]);
    expect(shell.ops).toContainEqual(["shell/window.set_title", { title: "Shop — Tabulo" }]);
    // A profile without a tag still shows the separator before the driver.
    expect($(".tb-crumb")?.textContent).toBe("|PostgreSQL 16.2 : Shop : shop : public");
  });

  it.each([
    ["session_info", "connection is closed"],
    ["list_schemas", "ERROR: permission denied"],
  ])("a failing %s shows its error and a Close button that closes the window", async (failing, message) => {
    const core = fakeCore();
    const key = failing === "session_info" ? "sessionInfo" : "listSchemas";
    (core.api as unknown as Record<string, unknown>)[key] = () => Promise.reject(message);
    const { shell } = await mount(core);
    expect($(".ws-failure-text")?.textContent).toBe(message);
    await click(button("Close"));
    expect(shell.ops.map((o) => o[0])).toContain("shell/window.close");
  });

  it("starts on the first schema when the session has none, and a failing switch there is ignored", async () => {
    const core = fakeCore({ schema: "", schemas: ["sales", "public"] });
    await mount(core);
    expect(core.calls).toContainEqual(["set_schema", "s1", "sales"]);
    expect(textOf(".sb-item[data-group=tables] .sb-name")).toEqual(["invoices"]);
  });

  it("starts in safe mode for a production profile and keeps it over a reconnect", async () => {
    await mount(fakeCore({ connection: { tag: "production", color: "#c0ffee" } }));
    expect(button("Safe mode ON — writes need confirmation")).not.toBeNull();
    expect($(".tb-tag")?.textContent).toBe("PRODUCTION");
    expect($(".tb-crumb")?.textContent).toBe("PRODUCTION|PostgreSQL 16.2 : Shop : shop : public");
    await click($('button[aria-label="More"]'));
    await click($$(".ctx-item").find((e) => e.textContent === "Reconnect")!);
    expect($(".toast")?.textContent).toBe("Reconnected");
    expect(button("Safe mode ON — writes need confirmation")).not.toBeNull();
  });
});

describe("schema switch", () => {
  it("logs the switch, keeps query tabs, closes the others and reloads the objects", async () => {
    const { core } = await mount();
    await openTable("orders", true);
    await click(button("New SQL query (Ctrl+T)"));
    await openTable("customers", true);
    expect(tabs()).toEqual(["orders", "SQL Query", "customers"]);
    const select = $(".sb-schema") as HTMLSelectElement;
    await act(async () => {
      select.value = "sales";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect(core.calls).toContainEqual(["set_schema", "s1", "sales"]);
    expect(textOf(".console-sql")).toEqual(["SET search_path TO sales;"]);
    expect(tabs()).toEqual(["SQL Query"]);
    expect($(".tab.current")).toBeNull();
    expect(textOf(".sb-item[data-group=tables] .sb-name")).toEqual(["invoices"]);
  });

  it("is refused while any tab has pending changes, and nothing closes", async () => {
    const { core } = await mount();
    await openTable("orders", true);
    await report("orders", 2);
    expect($(".tb-pending-count")?.textContent).toBe("2 changes");
    const select = $(".sb-schema") as HTMLSelectElement;
    await act(async () => {
      select.value = "sales";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect($(".toast")?.textContent).toBe("Commit or discard pending changes first");
    expect(core.names()).not.toContain("set_schema");
    expect(tabs()).toEqual(["● orders"]);
  });

  it("keeps a tab whose edits arrived while the switch waited, and runs one switch at a time", async () => {
    let open = () => {};
    const { core } = await mount(fakeCore({ schemaGate: new Promise<void>((r) => (open = r)) }));
    await openTable("orders", true);
    const select = $(".sb-schema") as HTMLSelectElement;
    const pick = async (name: string) => {
      await act(async () => {
        select.value = name;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await flush();
    };
    await pick("sales");
    await report("orders", 1);
    await pick("empty");
    expect(core.calls.filter(([c]) => c === "set_schema")).toEqual([["set_schema", "s1", "sales"]]);
    await act(async () => open());
    await flush();
    expect(tabs()).toEqual(["● orders"]);
    expect(textOf(".console-sql")).toEqual(["SET search_path TO sales;"]);
  });

  it("shows a failing switch as an error and changes nothing", async () => {
    await mount(fakeCore({ schemas: ["public", "broken"] }));
    const select = $(".sb-schema") as HTMLSelectElement;
    await act(async () => {
      select.value = "broken";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect($(".toast.error")?.textContent).toBe("ERROR: no such schema");
    expect(select.value).toBe("public");
    expect(textOf(".console-sql")).toEqual([]);
  });
});

describe("tabs", () => {
  it("asks before closing a tab with pending changes; Discard & Close closes it", async () => {
    await mount();
    await openTable("orders", true);
    await openTable("customers", true);
    await report("orders", 1);
    const closeOrders = $$(".tab").find((t) => t.textContent?.includes("orders"))!.querySelector(".tab-close")!;
    await click(closeOrders);
    expect($(".modal-title")?.textContent).toBe("Discard uncommitted changes?");
    expect($(".modal-body")?.textContent).toBe("This tab has changes that haven’t been committed.");
    await click(button("Cancel"));
    expect(tabs()).toEqual(["● orders", "customers"]);
    await click(closeOrders);
    await click(button("Discard & Close"));
    expect(tabs()).toEqual(["customers"]);
    expect($(".tb-pending")).toBeNull();
  });

  it("a preview tab that reports changes is kept, so the next table gets its own tab", async () => {
    await mount();
    await openTable("orders");
    expect($(".tab.current")?.classList.contains("preview")).toBe(true);
    await report("orders", 1);
    expect($(".tab.current")?.classList.contains("preview")).toBe(false);
    await openTable("customers");
    expect(tabs()).toEqual(["● orders", "customers"]);
  });

  it("routes the toolbar and menu actions to the current tab", async () => {
    const { shell } = await mount();
    await openTable("orders", true);
    await report("orders", 1);
    await click(button("Commit Ctrl+S"));
    await click(button("Preview pending changes"));
    expect(tableActions.get("orders")!.commit).toHaveBeenCalledTimes(1);
    expect(tableActions.get("orders")!.preview).toHaveBeenCalledTimes(1);
    shell.menu("reload");
    expect(tableActions.get("orders")!.reload).toHaveBeenCalledTimes(1);
    shell.menu("discard");
    expect(tableActions.get("orders")!.discard).toHaveBeenCalledTimes(1);
  });

  it("the menu's close_tab, next_tab and reload without a tab", async () => {
    const { core, shell } = await mount();
    await openTable("orders", true);
    await openTable("customers", true);
    shell.menu("next_tab");
    await flush();
    expect($(".tab.current")?.textContent).toBe("orders");
    shell.menu("close_tab");
    await flush();
    expect(tabs()).toEqual(["customers"]);
    shell.menu("close_tab");
    await flush();
    expect(tabs()).toEqual([]);
    const before = core.names().filter((n) => n === "list_objects").length;
    shell.menu("reload");
    await flush();
    expect(core.names().filter((n) => n === "list_objects").length).toBe(before + 1);
  });

  it("restores the stored tabs of the profile once the objects are known, and stores every change", async () => {
    storage.setItem(
      "tabulo.tabs.conn-1",
      JSON.stringify([
        { kind: "table", schema: "public", table: "orders" },
        { kind: "query", title: "Report", sql: "select 1" },
        { kind: "table", schema: "sales", table: "invoices" },
        { kind: "overview" },
      ]),
    );
    await mount();
    expect(tabs()).toEqual(["orders", "Report", "Item overview"]);
    expect($(".tab.current")?.textContent).toBe("orders");
    expect(($(".tab-pane:not([hidden]) .fake-table") as HTMLElement).textContent).toBe("orders");
    // Typing in a query tab is kept and reaches storage with the next change.
    await click($$(".tab")[1]);
    const area = $(".plain-query") as HTMLTextAreaElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      set.call(area, "select 2");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await openTable("customers", true);
    expect(JSON.parse(storage.getItem("tabulo.tabs.conn-1")!)).toEqual([
      { kind: "table", schema: "public", table: "orders" },
      { kind: "query", title: "Report", sql: "select 2" },
      { kind: "overview" },
      { kind: "table", schema: "public", table: "customers" },
    ]);
  });

  it("writes a query tab's text shortly after typing pauses and when the page is left", async () => {
    storage.setItem("tabulo.tabs.conn-1", JSON.stringify([{ kind: "query", title: "Report", sql: "select 1" }]));
    await mount();
    const type = async (text: string) => {
      const area = $(".plain-query") as HTMLTextAreaElement;
      await act(async () => {
        const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
        set.call(area, text);
        area.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    const stored = () => (JSON.parse(storage.getItem("tabulo.tabs.conn-1")!) as { sql: string }[])[0].sql;
    await type("select 2");
    expect(stored()).toBe("select 1");
    await act(async () => void (await new Promise((r) => setTimeout(r, SQL_WRITE_DELAY_MS + 50))));
    await flush();
    expect(stored()).toBe("select 2");
    // Closing right after typing loses nothing.
    await type("select 3");
    act(() => void window.dispatchEvent(new Event("pagehide")));
    expect(stored()).toBe("select 3");
  });

  it("with restoring off restores nothing but still overwrites the stored tabs", async () => {
    settingsStore.updateSettings({ restoreTabs: false });
    storage.setItem("tabulo.tabs.conn-1", JSON.stringify([{ kind: "table", schema: "public", table: "orders" }]));
    await mount();
    expect(tabs()).toEqual([]);
    expect(JSON.parse(storage.getItem("tabulo.tabs.conn-1")!)).toEqual([]);
  });

  it("in a schema without tables or views neither restores nor writes tabs", async () => {
    storage.setItem("tabulo.tabs.conn-1", JSON.stringify([{ kind: "query", title: "Kept", sql: "x" }]));
    await mount(fakeCore({ schema: "empty" }));
    await click(button("New SQL query (Ctrl+T)"));
    expect(tabs()).toEqual(["SQL Query"]);
    expect(JSON.parse(storage.getItem("tabulo.tabs.conn-1")!)).toEqual([{ kind: "query", title: "Kept", sql: "x" }]);
  });
});

describe("history, saved queries and the console", () => {
  it("saves a query under a name from the query tab, replacing the tab's title", async () => {
    const { shell } = await mount();
    await click(button("New SQL query (Ctrl+T)"));
    const area = $(".plain-query") as HTMLTextAreaElement;
    area.value = "select * from orders";
    shell.menu("commit");
    await flush();
    expect($(".modal-title")?.textContent).toBe("Save query");
    const name = $(".save-name") as HTMLInputElement;
    expect(name.value).toBe("");
    expect(button("Save")?.hasAttribute("disabled")).toBe(true);
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(name, "  Big orders ");
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(button("Save"));
    expect($(".toast")?.textContent).toBe("Saved “Big orders” — find it under Queries");
    expect(tabs()).toEqual(["Big orders"]);
    const saved = JSON.parse(storage.getItem("tabulo.saved.conn-1")!);
    expect(saved).toMatchObject([{ name: "Big orders", sql: "select * from orders" }]);
    await click(button("Queries"));
    expect(textOf(".sb-item .sb-name")).toEqual(["Big orders"]);
  });

  it("saves into the list as stored now, keeping another window's query, and shows a refused save", async () => {
    const { shell } = await mount();
    await click(button("New SQL query (Ctrl+T)"));
    ($(".plain-query") as HTMLTextAreaElement).value = "select 1";
    // Another window of the profile saved a query after this one had read the list.
    storage.setItem("tabulo.saved.conn-1", JSON.stringify([{ id: "x", name: "From elsewhere", sql: "select 2" }]));
    const saveAs = async (text: string) => {
      shell.menu("commit");
      await flush();
      const name = $(".save-name") as HTMLInputElement;
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(name, text);
        name.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await click(button("Save"));
    };
    await saveAs("Mine");
    expect((storage.json("tabulo.saved.conn-1") as { name: string }[]).map((q) => q.name)).toEqual(["From elsewhere", "Mine"]);
    storage.failWrites = true;
    await saveAs("Lost");
    expect($(".toast.error")?.textContent).toBe("The saved queries could not be stored");
    expect($(".modal-title")?.textContent).toBe("Save query");
  });

  it("New Query set to open a database opens the schema picker", async () => {
    settingsStore.updateSettings({ cmdTOpens: "database" });
    const { shell } = await mount();
    shell.menu("new_query");
    await flush();
    expect($(".modal-title")?.textContent).toBe("Open schema");
    expect(tabs()).toEqual([]);
  });

  it("a blank query text opens no save dialog", async () => {
    const { shell } = await mount();
    await click(button("New SQL query (Ctrl+T)"));
    ($(".plain-query") as HTMLTextAreaElement).value = "  \n ";
    shell.menu("commit");
    await flush();
    expect($(".modal")).toBeNull();
  });

  it("lists the history newest first, opens an entry in a query tab and clears it without asking", async () => {
    storage.setItem(
      "tabulo.history.conn-1",
      JSON.stringify([
        { sql: "select 2", at: 2000 },
        { sql: "select 1", at: 1000 },
      ]),
    );
    await mount();
    await click(button("History"));
    expect(textOf(".sb-history-sql")).toEqual(["select 2", "select 1"]);
    await click($(".sb-history"));
    expect(tabs()).toEqual(["SQL Query"]);
    expect(($(".plain-query") as HTMLTextAreaElement).value).toBe("select 2");
    await click(button("Clear history"));
    expect(textOf(".sb-history-sql")).toEqual([]);
    expect($(".sb-hint")?.textContent).toBe("Queries you run appear here.");
    expect(JSON.parse(storage.getItem("tabulo.history.conn-1")!)).toEqual([]);
  });

  it("clears the console and counts its statements", async () => {
    await mount();
    expect($(".console-empty")?.textContent).toBe("Console log — queries Tabulo runs appear here");
    const select = $(".sb-schema") as HTMLSelectElement;
    await act(async () => {
      select.value = "sales";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    expect($(".console-count")?.textContent).toBe("1 statement");
    await click(button("Clear console"));
    expect($(".console-count")?.textContent).toBe("0 statements");
  });
});

describe("sidebar actions", () => {
  it("drops at once with confirmation off and safe mode off, logging first and refreshing after", async () => {
    settingsStore.updateSettings({ confirmDelete: false });
    const { core } = await mount();
    await act(async () => void sidebarItem("orders")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    await click($$(".ctx-item").find((e) => e.textContent?.startsWith("Delete..."))!);
    expect(core.calls).toContainEqual(["execute", "s1", 'DROP TABLE "public"."orders";']);
    expect(textOf(".console-sql")).toEqual(['DROP TABLE "public"."orders";']);
    expect($(".toast")?.textContent).toBe("Done");
    expect(core.names().filter((n) => n === "list_objects")).toHaveLength(2);
  });

  it("asks in safe mode even with confirmation off, showing the exact statement", async () => {
    settingsStore.updateSettings({ confirmDelete: false });
    const { core } = await mount(fakeCore({ connection: { tag: "production" } }));
    await act(async () => void sidebarItem("big_orders")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })));
    await click($$(".ctx-item").find((e) => e.textContent?.startsWith("Delete..."))!);
    expect($(".modal-title")?.textContent).toBe("Drop view big_orders?");
    expect($(".modal .code-box")?.textContent).toBe('DROP VIEW "public"."big_orders";');
    expect(core.names()).not.toContain("execute");
    await click(button("Cancel"));
    expect(core.names()).not.toContain("execute");
  });

  it("highlights the pressed item, and the current table again once the current tab changes", async () => {
    await mount();
    await openTable("orders", true);
    expect(textOf(".sb-item.selected .sb-name")).toEqual(["orders"]);
    await press(sidebarItem("customers"));
    expect(textOf(".sb-item.selected .sb-name")).toEqual(["customers"]);
    await openTable("customers", true);
    await press($$(".tab")[0]);
    expect(textOf(".sb-item.selected .sb-name")).toEqual(["orders"]);
  });
});

describe("a large schema", () => {
  it("draws only the tree's lines in view, and scrolling draws the others", async () => {
    await mount(fakeCore({ schema: "big" }));
    const drawn = () => textOf(".sb-item .sb-name");
    expect(drawn().length).toBeGreaterThan(20);
    expect(drawn().length).toBeLessThan(80);
    expect(drawn()[0]).toBe("t_0");
    const tree = $(".sb-tree")!;
    expect(($(".sb-tree-body") as HTMLElement).style.height).toBe(`${(5000 + 4) * 24}px`);
    await act(async () => {
      tree.scrollTop = 4000 * 24;
      tree.dispatchEvent(new Event("scroll"));
    });
    expect(drawn()).toContain("t_4000");
    expect(drawn()).not.toContain("t_0");
    // Filtering works on the whole list, not on what is drawn.
    const input = $(".sb-filter input") as HTMLInputElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "t_4999");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => {
      tree.scrollTop = 0;
      tree.dispatchEvent(new Event("scroll"));
    });
    expect(drawn()).toEqual(["t_4999"]);
  });
});

describe("menu actions", () => {
  it("forwards New Connection to the connection window after showing it", async () => {
    const { core, shell } = await mount();
    shell.menu("new_connection");
    await flush();
    expect(core.names()).toContain("show_welcome");
    expect(shell.ops).toContainEqual(["shell/event.emit_to", { target: "main", event: "menu", payload: "new_connection" }]);
  });

  it("toggles panels and stores the layout; Disconnect closes the window", async () => {
    const { shell } = await mount();
    shell.menu("toggle_sidebar");
    await flush();
    expect($(".sidebar")).toBeNull();
    expect(JSON.parse(storage.getItem("tabulo.panels")!).left).toBe(false);
    shell.menu("disconnect");
    expect(shell.ops.map((o) => o[0])).toContain("shell/window.close");
  });

  it("steps the grid font outside query tabs", async () => {
    const { shell } = await mount();
    shell.menu("font_bigger");
    expect(settingsStore.getSettings().gridFontSize).toBe(13);
    expect(settingsStore.getSettings().editorFontSize).toBe(12.5);
  });

  it("takes its own keys once, whether the menu's accelerator or the key press comes first", async () => {
    const { shell } = await mount();
    await openTable("orders", true);
    await openTable("customers", true);
    const key = async (k: string, init: KeyboardEventInit = {}) => {
      await act(async () => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ctrlKey: true, ...init })));
      await flush();
    };
    const now = vi.spyOn(Date, "now");
    try {
      now.mockReturnValue(10_000);
      await key("s");
      now.mockReturnValue(10_100);
      shell.menu("commit");
      expect(tableActions.get("customers")!.commit).toHaveBeenCalledTimes(1);
      // A key 100 ms after the dropped menu arrival is dropped too; the menu exactly 400 ms after that key runs.
      now.mockReturnValue(10_200);
      await key("s");
      expect(tableActions.get("customers")!.commit).toHaveBeenCalledTimes(1);
      now.mockReturnValue(10_600);
      shell.menu("commit");
      expect(tableActions.get("customers")!.commit).toHaveBeenCalledTimes(2);
      // The same source twice runs twice.
      now.mockReturnValue(11_500);
      await key("s");
      now.mockReturnValue(11_510);
      await key("s");
      expect(tableActions.get("customers")!.commit).toHaveBeenCalledTimes(4);
    } finally {
      now.mockRestore();
    }
    // Tabs by number: 1 the first, 9 the last, a number past the end nothing.
    await key("1", { code: "Digit1" });
    expect($(".tab.current")?.textContent).toBe("orders");
    await key("9", { code: "Digit9" });
    expect($(".tab.current")?.textContent).toBe("customers");
    await key("5", { code: "Digit5" });
    expect($(".tab.current")?.textContent).toBe("customers");
    await key("[", { code: "BracketLeft" });
    expect($(".tab.current")?.textContent).toBe("orders");
    // Font keys step the grid size outside query tabs, within its limits.
    settingsStore.updateSettings({ gridFontSize: 20 });
    await key("=");
    expect(settingsStore.getSettings().gridFontSize).toBe(20);
    await key("-");
    expect(settingsStore.getSettings().gridFontSize).toBe(19);
  });

  it("lists the More menu's entries in their order", async () => {
    await mount();
    await click($('button[aria-label="More"]'));
    expect(textOf(".ctx-item .ctx-label")).toEqual([
      "Reconnect",
      "Reload workspace",
      "Item overview",
      "Search in Database...",
      "Process List",
      "Ask AI (natural language → SQL)",
      "User Management",
      "Open SQL file...",
      "Import",
      "Export...",
      "Backup database...",
      "Restore database...",
      "Settings...",
    ]);
  });
});

describe("closing the window", () => {
  const guardCalls = (core: ReturnType<typeof fakeCore>) => core.calls.filter(([c]) => c === "set_close_guard");
  const closes = (shell: ReturnType<typeof fakeShell>) => shell.ops.filter(([op]) => op === "shell/window.close").length;
  const closeRequested = async (shell: ReturnType<typeof fakeShell>) => {
    await act(async () => shell.bridge.deliver("close-requested", "null"));
    await flush();
  };

  it("guards the window while edits are pending and asks before it closes: Cancel keeps it, Discard closes it", async () => {
    const { core, shell } = await mount();
    expect(guardCalls(core)).toEqual([]);
    await openTable("orders", true);
    await report("orders", 1);
    await report("orders", 2);
    expect(guardCalls(core)).toEqual([["set_close_guard", "s1", true]]);

    await closeRequested(shell);
    expect($(".modal-title")?.textContent).toBe("Discard uncommitted changes?");
    expect($(".modal-body")?.textContent).toBe("This window has changes that haven’t been committed.");
    await click(button("Cancel"));
    expect($(".modal")).toBeNull();
    expect(closes(shell)).toBe(0);
    expect(tabs()).toEqual(["● orders"]);

    await closeRequested(shell);
    await click(button("Discard & Close"));
    expect(guardCalls(core)).toEqual([
      ["set_close_guard", "s1", true],
      ["set_close_guard", "s1", false],
    ]);
    expect(closes(shell)).toBe(1);
    expect(tableActions.get("orders")!.commit).not.toHaveBeenCalled();
  });

  it("lifts the guard once the edits are gone, and a stale guard closes without asking", async () => {
    const { core, shell } = await mount();
    await openTable("orders", true);
    await report("orders", 1);
    await report("orders", 0);
    expect(guardCalls(core).map((c) => c[2])).toEqual([true, false]);
    await closeRequested(shell);
    expect($(".modal")).toBeNull();
    expect(closes(shell)).toBe(1);
  });
});

describe("a transaction begun in a query tab", () => {
  const typeInQuery = async (text: string) => {
    const area = $(".tab-pane:not([hidden]) .plain-query") as HTMLTextAreaElement;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, text);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const closeRequested = async (shell: ReturnType<typeof fakeShell>) => {
    await act(async () => shell.bridge.deliver("close-requested", "null"));
    await flush();
  };
  const guardCalls = (core: ReturnType<typeof fakeCore>) => core.calls.filter(([c]) => c === "set_close_guard").map((c) => c[2]);
  /** A table tab of orders, and a query tab that has run BEGIN. */
  const begin = async (shell: ReturnType<typeof fakeShell>) => {
    await openTable("orders", true);
    await click(button("New SQL query (Ctrl+T)"));
    await typeInQuery("BEGIN");
    shell.menu("run_all");
    await flush();
    expect($(".tb-transaction")?.textContent).toBe("Transaction open");
  };

  it("shows in the toolbar and guards the window while it lasts; closing its tab asks, rolls back and reloads the tables", async () => {
    const { core, shell } = await mount();
    await begin(shell);
    expect(guardCalls(core)).toEqual([true]);

    // The window's close asks about the transaction; Cancel keeps everything.
    await closeRequested(shell);
    expect($(".modal-title")?.textContent).toBe("Roll back the open transaction?");
    expect($(".modal-body")?.textContent).toBe("A transaction begun in a query tab is still open. Closing the window rolls it back: what it changed is lost.");
    await click(button("Cancel"));
    expect(shell.ops.filter(([op]) => op === "shell/window.close")).toHaveLength(0);

    // Another query tab closes without a word; the one that began the transaction asks.
    await click(button("New SQL query (Ctrl+T)"));
    await typeInQuery("select 1");
    shell.menu("run_all");
    await flush();
    shell.menu("close_tab");
    await flush();
    expect($(".modal")).toBeNull();
    expect(tabs()).toEqual(["orders", "SQL Query"]);
    await click($$(".tab")[1]);
    shell.menu("close_tab");
    await flush();
    expect($(".modal-title")?.textContent).toBe("Roll back the open transaction?");
    expect($(".modal-body")?.textContent).toBe("This tab began a transaction that is still open. Closing the tab rolls it back: what it changed is lost.");
    const reloads = vi.mocked(tableActions.get("orders")!.reload).mock.calls.length;
    await click(button("Roll Back & Close"));
    expect(core.calls).toContainEqual(["execute", "s1", "ROLLBACK"]);
    expect(textOf(".console-sql")).toEqual(["ROLLBACK;"]);
    expect(tabs()).toEqual(["orders"]);
    expect($(".tb-transaction")).toBeNull();
    expect(guardCalls(core)).toEqual([true, false]);
    expect(vi.mocked(tableActions.get("orders")!.reload).mock.calls.length).toBe(reloads + 1);
  });

  it("Reconnect asks first, from the menu and the More menu; Cancel keeps the connection and the transaction", async () => {
    const { core, shell } = await mount();
    await begin(shell);

    shell.menu("reconnect");
    await flush();
    expect($(".modal-title")?.textContent).toBe("Roll back the open transaction?");
    expect($(".modal-body")?.textContent).toBe("A transaction begun in a query tab is still open. Reconnecting rolls it back: what it changed is lost.");
    await click(button("Cancel"));
    expect($(".modal")).toBeNull();
    await click($('button[aria-label="More"]'));
    await click($$(".ctx-item").find((e) => e.textContent === "Reconnect")!);
    expect($(".modal-title")?.textContent).toBe("Roll back the open transaction?");
    await click(button("Cancel"));
    expect(core.names()).not.toContain("reconnect");
    expect($(".tb-transaction")?.textContent).toBe("Transaction open");
    expect(tabs()).toEqual(["orders", "SQL Query"]);

    const reloads = vi.mocked(tableActions.get("orders")!.reload).mock.calls.length;
    shell.menu("reconnect");
    await flush();
    await click(button("Roll Back & Reconnect"));
    expect(core.names().filter((n) => n === "reconnect")).toHaveLength(1);
    expect($(".toast")?.textContent).toBe("Reconnected");
    expect($(".tb-transaction")).toBeNull();
    expect(guardCalls(core)).toEqual([true, false]);
    expect(vi.mocked(tableActions.get("orders")!.reload).mock.calls.length).toBeGreaterThan(reloads);

    // With no transaction open it reconnects at once.
    shell.menu("reconnect");
    await flush();
    expect($(".modal")).toBeNull();
    expect(core.names().filter((n) => n === "reconnect")).toHaveLength(2);
  });

  it("with edits pending too, the window's question names both", async () => {
    const core = fakeCore();
    core.session.inTransaction = true;
    const { shell } = await mount(core);
    expect($(".tb-transaction")?.textContent).toBe("Transaction open");
    await openTable("orders", true);
    await report("orders", 1);
    await closeRequested(shell);
    expect($(".modal-title")?.textContent).toBe("Roll back the open transaction?");
    expect(textOf(".modal-body p")).toEqual([
      "A transaction begun in a query tab is still open. Closing the window rolls it back: what it changed is lost.",
      "This window also has changes that haven’t been committed.",
    ]);
    await click(button("Roll Back & Close"));
    expect(shell.ops.filter(([op]) => op === "shell/window.close")).toHaveLength(1);
  });
});
