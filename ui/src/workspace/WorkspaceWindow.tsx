// The page of a workspace window: one open database session. It owns what the views inside share: the
// session, the schema list and current schema with its objects, the tabs, the side panels, the console, the
// profile's history and saved queries, safe mode and the dialogs; menu actions arrive as the event "menu".

import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ContextMenu, type MenuItem, type OpenMenu } from "../controls/ContextMenu";
import { Logo } from "../controls/Logo";
import { ConfirmDialog, Modal } from "../controls/Modal";
import { useToast } from "../controls/useToast";
import { backend, errorText, type BackendApi } from "../frame/backend";
import { ActionDeduper, type ActionSource } from "../frame/dedupe";
import { shell, type ShellBridge } from "../frame/shell";
import type { SessionInfo } from "../frame/types";
import { isMac, loadJson, modKeyLabel, saveJson } from "../lib/settings/settingsStore";
import type { SchemaObjects, StorageLike } from "../lib/types";
import { focusOf, fontChange, resolveAction, type DialogKind, type Effect } from "../lib/workspace/actions";
import {
  backupArgs,
  compactMenu,
  crumbPlace,
  crumbText,
  schemaSwitchLine,
  sqlFileTitle,
  startingSchema,
  usersSql,
  windowTitle,
} from "../lib/workspace/frame";
import { clampPanel, loadPanels, PANELS_KEY, type PanelLayout } from "../lib/workspace/panels";
import {
  addConsoleEntry,
  addHistory as addHistoryEntry,
  canSaveText,
  deleteSavedQuery,
  historyKey,
  initialSaveName,
  loadHistory,
  loadSavedQueries,
  savedKey,
  savedNotice,
  saveQuery,
  type ConsoleEntry,
  type HistoryEntry,
  type SavedQuery,
} from "../lib/workspace/records";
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
  openQuery as openQueryTab,
  openSingleton,
  openTable as openTableTab,
  pendingTotal,
  prevTab,
  restoreTabs,
  serializeTabs,
  setPending,
  setTabTitle,
  switchTo,
  tabsKey,
  type OpenTableOptions,
  type TabsState,
  type WorkspaceTab,
} from "../lib/workspace/tabs";
import { pageStorage, settingsStore } from "../settings/store";
import { ConsolePanel } from "./ConsolePanel";
import { BackendContext, WorkspaceContext, type RowDetails, type TabActions, type WorkspaceContextValue } from "./context";
import type { WorkspacePlugins } from "./extensions";
import { Sidebar } from "./Sidebar";
import { Splitter } from "./Splitter";
import { TabBar } from "./TabBar";
import { Toolbar } from "./Toolbar";
import { workspacePlugins } from "./plugins";
import "./workspace.css";

/** What the window works with; tests hand in their own. */
export interface WorkspaceDeps {
  api: BackendApi;
  bridge: ShellBridge;
  storage: StorageLike | null;
  plugins: WorkspacePlugins;
}

const NO_OBJECTS: SchemaObjects = { tables: [], views: [], functions: [] };

type Boot = { state: "connecting" } | { state: "failed"; error: string } | { state: "ready" };

type HostedDialog =
  | { kind: "settings"; startPage?: string }
  | { kind: "search" }
  | { kind: "export"; tables: string[] }
  | { kind: "importCsv"; table: string | null }
  | { kind: "importSql" }
  | { kind: "backup"; mode: "backup" | "restore" };

/** The callbacks one hosted tab receives; made once per tab so hidden tabs are not re-rendered needlessly. */
interface TabCallbacks {
  register: (actions: TabActions) => void;
  onDetails: (details: RowDetails | null) => void;
  onPending: (count: number) => void;
  onSqlChange: (sql: string) => void;
}

export function WorkspaceWindow({ sessionId, deps }: { sessionId: string; deps?: Partial<WorkspaceDeps> }) {
  const api = deps?.api ?? backend;
  const bridge = deps?.bridge ?? shell;
  const storage = deps?.storage === undefined ? pageStorage : deps.storage;
  const plugins = deps?.plugins ?? workspacePlugins;
  const mac = isMac(navigator.userAgent);
  const mod = modKeyLabel(navigator.userAgent);
  const toast = useToast();

  // ---- session state ----
  const [boot, setBoot] = useState<Boot>({ state: "connecting" });
  const [info, setInfo] = useState<SessionInfo | null>(null);
  const [schemas, setSchemas] = useState<string[]>([]);
  const [schema, setSchema] = useState("");
  const [objects, setObjects] = useState<SchemaObjects>(NO_OBJECTS);
  const [safeMode, setSafeMode] = useState(false);
  const [loading, setLoadingCount] = useState(0);

  // ---- records ----
  const [consoleLog, setConsoleLog] = useState<ConsoleEntry[]>([]);
  const [history, setHistory] = useState<readonly HistoryEntry[]>([]);
  const [saved, setSaved] = useState<SavedQuery[]>([]);

  // ---- layout, tabs, dialogs ----
  const [panels, setPanels] = useState<PanelLayout>(() => loadPanels(storage));
  const [tabs, setTabs] = useState<TabsState>(emptyTabs);
  const [details, setDetails] = useState<Readonly<Record<string, RowDetails | null>>>({});
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [dialog, setDialog] = useState<HostedDialog | null>(null);
  const [openAnything, setOpenAnything] = useState(false);
  const [schemaPicker, setSchemaPicker] = useState(false);
  const [saveDialog, setSaveDialog] = useState<{ sql: string; name: string } | null>(null);
  const [discardFor, setDiscardFor] = useState<string | null>(null);

  // Latest values for callbacks that must stay stable.
  const live = useRef({ info, schema, objects, tabs, history, saved, driver: "postgres" as string });
  // Set while a schema switch (the user's or the starting one) waits on the connection.
  const switching = useRef(false);
  live.current = { info, schema, objects, tabs, history, saved, driver: info?.connection.driver ?? "postgres" };
  const actions = useRef(new Map<string, TabActions>());
  const callbacks = useRef(new Map<string, TabCallbacks>());
  const tabSql = useRef(new Map<string, string>());
  const restored = useRef(false);
  const lastWritten = useRef<string | null>(null);
  const connId = info?.connection.id ?? "";

  const showToast = toast.show;
  const setLoading = useCallback((delta: number) => setLoadingCount((n) => Math.max(0, n + delta)), []);

  // ---- start-up ----
  useEffect(() => {
    let alive = true;
    (async () => {
      let session: SessionInfo;
      try {
        session = await api.sessionInfo(sessionId);
      } catch (e) {
        if (alive) setBoot({ state: "failed", error: errorText(e) });
        return;
      }
      if (!alive) return;
      const id = session.connection.id;
      setInfo(session);
      setSafeMode(session.connection.tag === "production");
      setSaved(loadSavedQueries(storage, id));
      setHistory(loadHistory(storage, id));
      setBoot({ state: "ready" });
      let list: string[];
      try {
        list = await api.listSchemas(sessionId);
      } catch (e) {
        if (alive) setBoot({ state: "failed", error: errorText(e) });
        return;
      }
      if (!alive) return;
      setSchemas(list);
      const start = startingSchema(session.schema, list);
      if (start !== "" && start !== session.schema) {
        switching.current = true;
        try {
          await api.setSchema(sessionId, start);
        } catch {
          // the session keeps its own schema; the workspace still shows the starting one
        } finally {
          switching.current = false;
        }
      }
      if (!alive) return;
      setSchema(start);
      bridge.setTitle(windowTitle(session.connection.name)).catch(() => {});
    })();
    return () => {
      alive = false;
    };
  }, [api, bridge, sessionId, storage]);

  // ---- objects ----
  const loadObjects = useCallback(() => {
    const wanted = live.current.schema;
    if (wanted === "") return;
    setLoading(1);
    api
      .listObjects(sessionId, wanted)
      .then(
        (o) => {
          // An answer for a schema that is no longer current is dropped.
          if (live.current.schema === wanted) setObjects(o);
        },
        (e: unknown) => showToast(errorText(e), true),
      )
      .finally(() => setLoading(-1));
  }, [api, sessionId, setLoading, showToast]);

  useEffect(() => {
    if (schema !== "") loadObjects();
  }, [schema, loadObjects]);

  useEffect(() => {
    const refresh = () => loadObjects();
    window.addEventListener("tabulo:refresh-objects", refresh);
    return () => window.removeEventListener("tabulo:refresh-objects", refresh);
  }, [loadObjects]);

  // ---- console, history, saved queries ----
  const log = useCallback((sql: string) => setConsoleLog((l) => addConsoleEntry(l, sql, new Date())), []);

  // History and saved queries are shared by every window of the profile: each change is made to the list as
  // stored now, so one window never writes back a list that lacks another window's entries.
  const addHistory = useCallback(
    (sql: string) => {
      const { info: i } = live.current;
      if (!i) return;
      const h = storage ? loadHistory(storage, i.connection.id) : live.current.history;
      const next = addHistoryEntry(h, sql, Date.now());
      if (next === h) return;
      live.current.history = next;
      setHistory(next);
      saveJson(storage, historyKey(i.connection.id), next);
    },
    [storage],
  );

  const clearHistory = useCallback(() => {
    setHistory([]);
    live.current.history = [];
    saveJson(storage, historyKey(connId), []);
  }, [storage, connId]);

  /** Applies `change` to the saved queries as stored now; false when the change was refused or not stored. */
  const updateSaved = useCallback(
    (change: (list: SavedQuery[]) => SavedQuery[] | null): boolean => {
      const list = change(storage ? loadSavedQueries(storage, connId) : live.current.saved);
      if (!list) return false;
      setSaved(list);
      live.current.saved = list;
      return saveJson(storage, savedKey(connId), list);
    },
    [storage, connId],
  );

  // Another window of the same profile changed the lists: show them as they are now.
  useEffect(() => {
    if (!storage || connId === "") return;
    const changed = (ev: StorageEvent) => {
      if (ev.key === savedKey(connId)) setSaved((live.current.saved = loadSavedQueries(storage, connId)));
      else if (ev.key === historyKey(connId)) setHistory((live.current.history = loadHistory(storage, connId)));
    };
    window.addEventListener("storage", changed);
    return () => window.removeEventListener("storage", changed);
  }, [storage, connId]);

  // ---- tabs ----
  const openTable = useCallback((schemaName: string, table: string, options: OpenTableOptions = {}) => {
    setTabs((s) => openTableTab(s, schemaName, table, options, live.current.objects.views).state);
  }, []);
  const openQuery = useCallback((sql: string, title?: string, run = false) => {
    setTabs((s) => openQueryTab(s, sql, title, run));
  }, []);

  const requestClose = useCallback((id: string) => {
    const { state, confirm } = closeTab(live.current.tabs, id);
    if (confirm) setDiscardFor(id);
    else setTabs(state);
  }, []);
  const forceClose = useCallback((id: string) => setTabs((s) => closeTab(s, id, true).state), []);
  const switchTab = useCallback((id: string) => setTabs((s) => switchTo(s, id)), []);
  const back = useCallback(() => setTabs(goBack), []);
  const forward = useCallback(() => setTabs(goForward), []);
  const closeOthers = useCallback((id: string) => setTabs((s) => closeOtherTabs(s, id).state), []);
  const keep = useCallback((id: string) => setTabs((s) => keepTab(s, id)), []);

  // What closed tabs leave behind (their actions, details and live text) is forgotten.
  useEffect(() => {
    const open = new Set(tabs.tabs.map((t) => t.id));
    for (const id of [...actions.current.keys()]) if (!open.has(id)) actions.current.delete(id);
    for (const id of [...tabSql.current.keys()]) if (!open.has(id)) tabSql.current.delete(id);
    for (const id of [...callbacks.current.keys()]) if (!open.has(id)) callbacks.current.delete(id);
    setDetails((d) => {
      const gone = Object.keys(d).filter((id) => !open.has(id));
      if (gone.length === 0) return d;
      const next = { ...d };
      for (const id of gone) delete next[id];
      return next;
    });
  }, [tabs.tabs]);

  const callbacksFor = (id: string): TabCallbacks => {
    let c = callbacks.current.get(id);
    if (!c) {
      c = {
        register: (a) => void actions.current.set(id, a),
        onDetails: (d) => setDetails((all) => (all[id] === d ? all : { ...all, [id]: d })),
        onPending: (n) => setTabs((s) => setPending(s, id, n)),
        onSqlChange: (sql) => void tabSql.current.set(id, sql),
      };
      callbacks.current.set(id, c);
    }
    return c;
  };

  // Restore once the session, a schema and at least one table or view are known; from then on the open tabs
  // are written after every change of the window's state (only when their stored form changed).
  useEffect(() => {
    if (!info) return;
    if (!restored.current) {
      if (!isRestoreMoment({ sessionKnown: true, schema, tables: objects.tables, views: objects.views })) return;
      restored.current = true;
      if (settingsStore.getSettings().restoreTabs) {
        const stored = loadJson<unknown>(storage, tabsKey(info.connection.id), null);
        // A kind of tab this build cannot show is left out rather than restored empty.
        const openable = Array.isArray(stored) ? stored.filter((r) => plugins.tabs[storedKind(r)] !== undefined) : stored;
        const next = restoreTabs(tabs, openable, { enabled: true, schema, tables: objects.tables, views: objects.views });
        if (next !== tabs) {
          setTabs(next);
          return;
        }
      }
    }
    const withText = tabs.tabs.map((t) => (t.kind === "query" && tabSql.current.has(t.id) ? { ...t, sql: tabSql.current.get(t.id) } : t));
    const text = JSON.stringify(serializeTabs(withText));
    if (text === lastWritten.current) return;
    lastWritten.current = text;
    try {
      storage?.setItem(tabsKey(info.connection.id), text);
    } catch {
      // a full storage keeps the tabs of this window only
    }
  });

  const current = currentTab(tabs);
  const currentActions = (): TabActions | undefined => {
    const t = currentTab(live.current.tabs);
    return t ? actions.current.get(t.id) : undefined;
  };
  const tabOp = (op: keyof TabActions) => currentActions()?.[op]?.();

  // ---- panels ----
  useEffect(() => void saveJson(storage, PANELS_KEY, panels), [storage, panels]);
  const togglePanel = useCallback((p: "left" | "bottom" | "right") => setPanels((l) => ({ ...l, [p]: !l[p] })), []);

  // ---- schema switch, reconnect ----
  // One switch at a time: a second one while the first waits on the connection is ignored, so replies cannot
  // land out of order and leave the page showing another schema than the session's.
  const switchSchema = useCallback(
    async (name: string) => {
      if (name === live.current.schema || switching.current) return;
      if (pendingTotal(live.current.tabs) > 0) {
        showToast("Commit or discard pending changes first", true);
        return;
      }
      switching.current = true;
      setLoading(1);
      try {
        await api.setSchema(sessionId, name);
      } catch (e) {
        showToast(errorText(e), true);
        return;
      } finally {
        switching.current = false;
        setLoading(-1);
      }
      log(schemaSwitchLine(live.current.driver, name));
      live.current.schema = name;
      setSchema(name);
      setObjects(NO_OBJECTS);
      setTabs((s) => keepQueryTabs(s).state);
    },
    [api, sessionId, log, setLoading, showToast],
  );

  const reconnect = useCallback(async () => {
    setLoading(1);
    try {
      const next = await api.reconnect(sessionId);
      setInfo(next);
      showToast("Reconnected");
      // The new connection could not always go back to the schema in use: show the one it really has.
      if (next.schema !== "" && next.schema !== live.current.schema) {
        live.current.schema = next.schema;
        setSchema(next.schema);
        setObjects(NO_OBJECTS);
      }
      loadObjects();
      const t = currentTab(live.current.tabs);
      if (t) actions.current.get(t.id)?.reload?.();
    } catch (e) {
      showToast(errorText(e), true);
    } finally {
      setLoading(-1);
    }
  }, [api, sessionId, loadObjects, setLoading, showToast]);

  const closeWindow = useCallback(() => {
    // The core ends the session once the window is gone.
    void bridge.close();
  }, [bridge]);

  // Inputs every hosted tab shares; stable, so hidden tabs are left alone by unrelated changes.
  const hostShared = useMemo<HostShared>(
    () => ({
      onSaveQuery: (sql) => {
        if (!canSaveText(sql)) return;
        setSaveDialog({ sql, name: initialSaveName(currentTab(live.current.tabs)) });
      },
      onExport: (tables) => {
        if (plugins.dialogs.export) setDialog({ kind: "export", tables });
      },
      onImportCsv: (table) => {
        if (plugins.dialogs.importCsv) setDialog({ kind: "importCsv", table });
      },
      onOpenSettings: () => {
        if (plugins.dialogs.settings) setDialog({ kind: "settings", startPage: "ai" });
      },
    }),
    [plugins],
  );

  // ---- what is available ----
  const canRun = plugins.queryRuns && plugins.tabs.query !== undefined;
  const hasTab = (kind: keyof WorkspacePlugins["tabs"]) => plugins.tabs[kind] !== undefined;
  const hasDialog = (kind: keyof WorkspacePlugins["dialogs"]) => plugins.dialogs[kind] !== undefined;
  const currentTable = current?.kind === "table" ? (current.table ?? null) : null;

  const openDialog = (kind: DialogKind, opts: { startPage?: string } = {}) => {
    const d = plugins.dialogs;
    switch (kind) {
      case "settings":
        if (d.settings) setDialog({ kind: "settings", startPage: opts.startPage });
        return;
      case "search":
        if (d.search) setDialog({ kind: "search" });
        return;
      case "export":
        if (d.export) setDialog({ kind: "export", tables: currentTable ? [currentTable] : [] });
        return;
      case "importCsv":
        if (d.importCsv) setDialog({ kind: "importCsv", table: currentTable });
        return;
      case "importSql":
        if (d.importSql) setDialog({ kind: "importSql" });
        return;
      case "backup":
      case "restore":
        if (d.backup) setDialog({ kind: "backup", mode: kind });
        return;
      case "openAnything":
        if (d.openAnything) setOpenAnything(true);
        return;
      case "schemaPicker":
        // Until a schema picker is plugged in, New Query opens a query tab as it does without the picker.
        if (d.schemaPicker) setSchemaPicker(true);
        else if (hasTab("query")) openQuery("");
        return;
    }
  };

  const openSqlFile = async () => {
    if (!plugins.sqlFiles || !plugins.tabs.query) return;
    try {
      const path = await api.pickPath("open", { filterName: "SQL", extensions: ["sql", "txt"] });
      if (path === null) return;
      const text = await api.readTextFile(path);
      openQuery(text, sqlFileTitle(path));
    } catch (e) {
      showToast(errorText(e), true);
    }
  };

  const processListQuery = async () => {
    try {
      const sql = await api.processListSql(sessionId);
      openQuery(sql, "Processes", true);
    } catch (e) {
      showToast(errorText(e), true);
    }
  };

  const newConnection = async () => {
    try {
      await api.showWelcome();
    } catch {
      // the connection window still gets the request
    }
    bridge.emitTo("main", "menu", "new_connection").catch(() => {});
  };

  const runEffect = (effect: Effect) => {
    switch (effect.kind) {
      case "tab":
        tabOp(effect.op as keyof TabActions);
        return;
      case "native":
        document.execCommand(effect.command);
        return;
      case "panel":
        togglePanel(effect.panel);
        return;
      case "font":
        settingsStore.updateSettings(fontChange(settingsStore.getSettings(), currentTab(live.current.tabs)?.kind ?? null, effect.delta));
        return;
      case "singleton":
        if (hasTab(effect.tab)) setTabs((s) => openSingleton(s, effect.tab));
        return;
      case "dialog":
        openDialog(effect.dialog);
        return;
      case "workspace":
        switch (effect.op) {
          case "new_connection":
            void newConnection();
            return;
          case "open_sql":
            void openSqlFile();
            return;
          case "new_query":
            if (hasTab("query")) openQuery("");
            return;
          case "close_tab": {
            const t = currentTab(live.current.tabs);
            if (t) requestClose(t.id);
            return;
          }
          case "next_tab":
            setTabs(nextTab);
            return;
          case "prev_tab":
            setTabs(prevTab);
            return;
          case "reload_objects":
            loadObjects();
            return;
          case "reconnect":
            void reconnect();
            return;
          case "disconnect":
            closeWindow();
            return;
          case "users":
            if (canRun) openQuery(usersSql(live.current.driver), "Users", true);
            return;
        }
    }
  };

  const deduper = useRef(new ActionDeduper());
  const runAction = (id: string, source: ActionSource) => {
    if (!deduper.current.accept(id, source, Date.now())) return;
    if (boot.state !== "ready" || !live.current.info) {
      // Before the session is known only leaving works.
      if (id === "disconnect") closeWindow();
      else if (id === "new_connection") void newConnection();
      return;
    }
    const t = currentTab(live.current.tabs);
    const ops = new Set(Object.keys((t && actions.current.get(t.id)) ?? {}));
    const effect = resolveAction(id, {
      focus: focusOf(document.activeElement),
      tabKind: t?.kind ?? null,
      tabOps: ops,
      cmdTOpens: settingsStore.getSettings().cmdTOpens,
    });
    if (effect) runEffect(effect);
  };
  const runActionRef = useRef(runAction);
  runActionRef.current = runAction;
  useEffect(
    () =>
      bridge.listen("menu", (payload) => {
        if (typeof payload === "string") runActionRef.current(payload, "menu");
      }),
    [bridge],
  );

  // ---- the shared context ----
  const ctx = useMemo<WorkspaceContextValue | null>(
    () =>
      info
        ? {
            sessionId,
            connId: info.connection.id,
            driver: info.connection.driver,
            schema,
            objects,
            safeMode,
            log,
            addHistory,
            toast: showToast,
            setMenu,
            openTable,
            openQuery,
            setLoading,
          }
        : null,
    // Renewed when the tabs or pending counts change too, so every view inside follows them.
    [info, schema, objects, safeMode, log, addHistory, showToast, openTable, openQuery, setLoading, sessionId, tabs],
  );

  // ---- rendering ----
  if (boot.state === "failed") {
    return (
      <main className="workspace ws-message">
        <div className="ws-failure">
          <p className="ws-failure-text selectable">{boot.error}</p>
          <button type="button" className="btn" onClick={closeWindow} autoFocus>
            Close
          </button>
        </div>
        {toast.node}
      </main>
    );
  }
  if (!info || !ctx) {
    return (
      <main className="workspace ws-message">
        <p className="muted">Connecting…</p>
      </main>
    );
  }

  const pending = pendingTotal(tabs);
  const crumb = crumbText(
    { driver: info.connection.driver, serverVersion: info.serverVersion, name: info.connection.name, database: info.connection.database },
    schema,
    crumbPlace(current, schema),
  );

  const moreMenu = (anchor: DOMRect) => {
    const sep: MenuItem = { separator: true };
    const items = compactMenu<MenuItem>([
      { label: "Reconnect", onClick: () => void reconnect() },
      { label: "Reload workspace", kbd: `⇧${mod}R`, onClick: loadObjects },
      sep,
      hasTab("overview") && { label: "Item overview", onClick: () => setTabs((s) => openSingleton(s, "overview")) },
      hasDialog("search") && { label: "Search in Database...", onClick: () => openDialog("search") },
      hasTab("processes") && { label: "Process List", onClick: () => setTabs((s) => openSingleton(s, "processes")) },
      hasTab("ai") && { label: "Ask AI (natural language → SQL)", kbd: `${mod}J`, onClick: () => setTabs((s) => openSingleton(s, "ai")) },
      canRun && { label: "User Management", onClick: () => openQuery(usersSql(info.connection.driver), "Users", true) },
      sep,
      plugins.sqlFiles && hasTab("query") && { label: "Open SQL file...", kbd: `${mod}O`, onClick: () => void openSqlFile() },
      (hasDialog("importCsv") || hasDialog("importSql")) && {
        label: "Import",
        submenu: compactMenu<MenuItem>([
          hasDialog("importCsv") && { label: "From CSV...", onClick: () => openDialog("importCsv") },
          hasDialog("importSql") && { label: "From SQL Dump...", onClick: () => openDialog("importSql") },
        ]),
      },
      hasDialog("export") && { label: "Export...", onClick: () => openDialog("export") },
      hasDialog("backup") && { label: "Backup database...", onClick: () => openDialog("backup") },
      hasDialog("backup") && { label: "Restore database...", onClick: () => openDialog("restore") },
      sep,
      hasDialog("settings") && { label: "Settings...", kbd: `${mod},`, onClick: () => openDialog("settings") },
    ]);
    setMenu({ x: anchor.right - 220, y: anchor.bottom + 4, items });
  };

  const Details = plugins.details;
  const currentDetails = current ? (details[current.id] ?? null) : null;

  return (
    <BackendContext.Provider value={api}>
      <WorkspaceContext.Provider value={ctx}>
        <main className="workspace">
          <Toolbar
            mac={mac}
            mod={mod}
            color={info.connection.color}
            tag={info.connection.tag}
            crumb={crumb}
            driver={info.connection.driver}
            safeMode={safeMode}
            pending={pending}
            canPreview={current !== null && (tabs.pending[current.id] ?? 0) > 0}
            loading={loading > 0}
            panels={panels}
            actions={{
              openConnectionList: () => void api.showWelcome().catch((e: unknown) => showToast(errorText(e), true)),
              closeConnection: closeWindow,
              preview: () => tabOp("preview"),
              processList: canRun ? () => void processListQuery() : undefined,
              toggleSafeMode: () => setSafeMode((v) => !v),
              switchSchema: hasDialog("schemaPicker") ? () => setSchemaPicker(true) : undefined,
              newQuery: hasTab("query") ? () => openQuery("") : undefined,
              askAi: hasTab("ai") ? () => setTabs((s) => openSingleton(s, "ai")) : undefined,
              discard: () => tabOp("discard"),
              commit: () => tabOp("commit"),
              reload: () => {
                const a = currentActions();
                if (a?.reload) a.reload();
                else loadObjects();
              },
              openAnything: hasDialog("openAnything") ? () => setOpenAnything(true) : undefined,
              more: moreMenu,
              togglePanel,
              startDragging: () => void bridge.startDragging().catch(() => {}),
            }}
          />
          <div className="ws-body">
            {panels.left ? (
              <>
                <Sidebar
                  width={panels.leftW}
                  schemas={schemas}
                  activeTable={currentTable}
                  saved={saved}
                  history={history}
                  onSchema={(name) => void switchSchema(name)}
                  onDeleteSaved={(id) => {
                    if (!updateSaved((list) => deleteSavedQuery(list, id))) showToast("The saved queries could not be stored", true);
                  }}
                  onClearHistory={clearHistory}
                  onRefresh={loadObjects}
                  onExport={hasDialog("export") ? (tables) => setDialog({ kind: "export", tables }) : undefined}
                  onImportCsv={hasDialog("importCsv") ? (table) => setDialog({ kind: "importCsv", table }) : undefined}
                  onImportSql={hasDialog("importSql") ? () => setDialog({ kind: "importSql" }) : undefined}
                  onOverview={hasTab("overview") ? () => setTabs((s) => openSingleton(s, "overview")) : undefined}
                  canRun={canRun}
                  storage={storage}
                />
                <Splitter axis="x" grow={1} size={panels.leftW} onResize={(px) => setPanels((l) => ({ ...l, leftW: clampPanel("leftW", px) }))} />
              </>
            ) : null}
            <div className="ws-center">
              <TabBar
                tabs={tabs}
                mod={mod}
                onSwitch={switchTab}
                onBack={back}
                onForward={forward}
                onClose={requestClose}
                onCloseOthers={closeOthers}
                onKeep={keep}
                setMenu={setMenu}
              />
              <div className="tab-area">
                {tabs.tabs.map((t) => (
                  <div key={t.id} className="tab-pane" hidden={t.id !== tabs.current}>
                    <HostedTab
                      tab={t}
                      active={t.id === tabs.current}
                      plugins={plugins}
                      callbacks={callbacksFor(t.id)}
                      shared={hostShared}
                    />
                  </div>
                ))}
                {current === null ? <EmptyTabs mod={mod} openAnything={hasDialog("openAnything")} newQuery={hasTab("query")} /> : null}
              </div>
              {panels.bottom ? (
                <>
                  <Splitter axis="y" grow={-1} size={panels.bottomH} onResize={(px) => setPanels((l) => ({ ...l, bottomH: clampPanel("bottomH", px) }))} />
                  <ConsolePanel entries={consoleLog} height={panels.bottomH} onClear={() => setConsoleLog([])} />
                </>
              ) : null}
            </div>
            {panels.right ? (
              <>
                <Splitter axis="x" grow={-1} size={panels.rightW} onResize={(px) => setPanels((l) => ({ ...l, rightW: clampPanel("rightW", px) }))} />
                <aside className="details-pane" style={{ width: panels.rightW }}>
                  {Details ? <Details details={currentDetails} /> : <div className="empty details-empty">No row selected</div>}
                </aside>
              </>
            ) : null}
          </div>

          <ContextMenu menu={menu} onClose={() => setMenu(null)} />
          {toast.node}

          {discardFor !== null ? (
            <ConfirmDialog
              title="Discard uncommitted changes?"
              width={400}
              action="Discard & Close"
              focus="cancel"
              onCancel={() => setDiscardFor(null)}
              onConfirm={() => {
                const id = discardFor;
                setDiscardFor(null);
                forceClose(id);
              }}
            >
              <p className="centered">This tab has changes that haven’t been committed.</p>
            </ConfirmDialog>
          ) : null}

          {saveDialog ? (
            <SaveQueryDialog
              initialName={saveDialog.name}
              onClose={() => setSaveDialog(null)}
              onSave={(name) => {
                let valid = true;
                const stored = updateSaved((list) => {
                  const next = saveQuery(list, name, saveDialog.sql, crypto.randomUUID());
                  valid = next !== null;
                  return next;
                });
                if (!valid) return;
                if (!stored) {
                  // Kept for this window only; the dialog stays so that nothing looks saved that is not.
                  showToast("The saved queries could not be stored", true);
                  return;
                }
                const trimmed = name.trim();
                setSaveDialog(null);
                const t = currentTab(live.current.tabs);
                if (t?.kind === "query") setTabs((s) => setTabTitle(s, t.id, trimmed));
                showToast(savedNotice(trimmed));
              }}
            />
          ) : null}

          {renderHostedDialog()}
        </main>
      </WorkspaceContext.Provider>
    </BackendContext.Provider>
  );

  function renderHostedDialog(): ReactNode {
    const d = plugins.dialogs;
    const close = () => setDialog(null);
    const out: ReactNode[] = [];
    if (dialog?.kind === "settings" && d.settings) out.push(<d.settings key="settings" startPage={dialog.startPage} onClose={close} />);
    if (dialog?.kind === "search" && d.search) out.push(<d.search key="search" onClose={close} />);
    if (dialog?.kind === "export" && d.export) out.push(<d.export key="export" tables={dialog.tables} onClose={close} />);
    if (dialog?.kind === "importCsv" && d.importCsv) out.push(<d.importCsv key="importCsv" table={dialog.table} onClose={close} />);
    if (dialog?.kind === "importSql" && d.importSql) out.push(<d.importSql key="importSql" onClose={close} />);
    if (dialog?.kind === "backup" && d.backup && info) {
      const mode = dialog.mode;
      const args = backupArgs(info.connection, schema);
      out.push(
        <d.backup
          key="backup"
          mode={mode}
          profiles={args.profiles}
          start={args.start}
          onClose={close}
          onDone={(result) => {
            showToast(result);
            if (mode === "restore") loadObjects();
          }}
        />,
      );
    }
    if (openAnything && d.openAnything) out.push(<d.openAnything key="openAnything" saved={saved} onClose={() => setOpenAnything(false)} />);
    if (schemaPicker && d.schemaPicker && info)
      out.push(
        <d.schemaPicker
          key="schemaPicker"
          title={info.connection.driver === "mysql" ? "Open database" : "Open schema"}
          schemas={schemas}
          current={schema}
          onClose={() => setSchemaPicker(false)}
          onPick={(name) => {
            setSchemaPicker(false);
            void switchSchema(name);
          }}
        />,
      );
    return out;
  }
}

/** The kind a stored tab record restores as (an unknown kind is the process list). */
function storedKind(record: unknown): keyof WorkspacePlugins["tabs"] {
  const kind = typeof record === "object" && record !== null ? (record as { kind?: unknown }).kind : undefined;
  return kind === "table" || kind === "query" || kind === "ai" || kind === "overview" ? kind : "processes";
}

/** One open tab's view, with the inputs of its kind. */
interface HostShared {
  onSaveQuery: (sql: string) => void;
  onExport: (tables: string[]) => void;
  onImportCsv: (table: string) => void;
  onOpenSettings: () => void;
}

const HostedTab = memo(function HostedTab({
  tab,
  active,
  plugins,
  callbacks,
  shared,
}: {
  tab: WorkspaceTab;
  active: boolean;
  plugins: WorkspacePlugins;
  callbacks: TabCallbacks;
  shared: HostShared;
}) {
  const { onSaveQuery, onExport, onImportCsv, onOpenSettings } = shared;
  const v = plugins.tabs;
  switch (tab.kind) {
    case "table":
      return v.table ? (
        <v.table
          schema={tab.schema ?? ""}
          table={tab.table ?? ""}
          isView={tab.isView === true}
          active={active}
          initialFilters={tab.filters}
          initialView={tab.view}
          onDetails={callbacks.onDetails}
          register={callbacks.register}
          onPending={callbacks.onPending}
          onExport={onExport}
          onImportCsv={onImportCsv}
        />
      ) : null;
    case "query":
      return v.query ? (
        <v.query
          initialSql={tab.sql ?? ""}
          autoRun={tab.run === true}
          active={active}
          onSqlChange={callbacks.onSqlChange}
          onDetails={callbacks.onDetails}
          register={callbacks.register}
          onSaveQuery={onSaveQuery}
        />
      ) : null;
    case "ai":
      return v.ai ? <v.ai active={active} onDetails={callbacks.onDetails} register={callbacks.register} onOpenSettings={onOpenSettings} /> : null;
    case "overview":
      return v.overview ? <v.overview register={callbacks.register} /> : null;
    case "processes":
      return v.processes ? <v.processes register={callbacks.register} /> : null;
  }
});

function EmptyTabs({ mod, openAnything, newQuery }: { mod: string; openAnything: boolean; newQuery: boolean }) {
  const hints: [string, string][] = [
    ...(openAnything ? [["Open anything", `${mod}P`] as [string, string]] : []),
    ...(newQuery ? [["New SQL query", `${mod}T`] as [string, string]] : []),
    ["Reload", `${mod}R`],
    ["Commit changes", `${mod}S`],
    ["Toggle filters", `${mod}F`],
  ];
  return (
    <div className="empty tabs-empty">
      <div className="tabs-empty-logo">
        <Logo size={96} />
      </div>
      <dl className="tabs-empty-hints">
        {hints.map(([label, key]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>
              <kbd>{key}</kbd>
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

function SaveQueryDialog({ initialName, onClose, onSave }: { initialName: string; onClose: () => void; onSave: (name: string) => void }) {
  const [name, setName] = useState(initialName);
  const blank = name.trim() === "";
  return (
    <Modal
      title="Save query"
      width={380}
      onClose={onClose}
      footer={
        <>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={blank} onClick={() => onSave(name)}>
            Save
          </button>
        </>
      }
    >
      <input
        className="input save-name"
        autoFocus
        placeholder="Query name"
        value={name}
        onChange={(ev) => setName(ev.target.value)}
        onKeyDown={(ev) => {
          if (ev.key === "Enter" && !blank) onSave(name);
        }}
      />
    </Modal>
  );
}
