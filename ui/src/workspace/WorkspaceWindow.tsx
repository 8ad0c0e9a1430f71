// The page of a workspace window: one open database session. It owns what the views inside share: the
// session, the schema list and current schema with its objects, the tabs, the side panels, the console, the
// profile's history and saved queries, safe mode and the dialogs; menu actions arrive as the event "menu".
//
// Its rules live in ui/src/lib/workspace/: the session, the tabs and the dialogs are one reducer
// (workspace.ts) fed by the commands' answers here; kinds of tab and of dialog are tables (tabKinds.ts,
// dialogs.ts) whose views tabViews.tsx and dialogHosts.tsx draw. This file wires commands, storage and the
// shell to them and renders.

import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ContextMenu, type MenuItem, type OpenMenu } from "../controls/ContextMenu";
import { Logo } from "../controls/Logo";
import { useToast } from "../controls/useToast";
import { backend, errorText, type BackendApi } from "../frame/backend";
import { ActionDeduper, type ActionSource } from "../frame/dedupe";
import { shell, type ShellBridge } from "../frame/shell";
import { isMac, modKeyLabel, saveJson } from "../lib/settings/settingsStore";
import type { StorageLike } from "../lib/types";
import { focusOf, fontChange, resolveAction, type DialogKind as DialogRequest, type Effect } from "../lib/workspace/actions";
import { dialogsShown, requestDialog, type DialogKind, type OpenDialog } from "../lib/workspace/dialogs";
import { compactMenu, crumbPlace, crumbText, sqlFileTitle, usersSql } from "../lib/workspace/frame";
import { keyPressOf, matchKey, tabForNumber } from "../lib/workspace/keymap";
import { clampPanel, loadPanels, PANELS_KEY, type PanelLayout } from "../lib/workspace/panels";
import { addConsoleEntry, canSaveText, deleteSavedQuery, initialSaveName, savedNotice, saveQuery, type ConsoleEntry } from "../lib/workspace/records";
import type { SingletonKind } from "../lib/workspace/tabKinds";
import {
  closeTab,
  currentTab,
  goBack,
  goForward,
  keepTab,
  nextTab,
  openQuery as openQueryTab,
  openSingleton,
  openTable as openTableTab,
  prevTab,
  setTabTitle,
  switchTo,
  type OpenTableOptions,
  type TabsState,
} from "../lib/workspace/tabs";
import { closeOthers, closeQuestion, initialWorkspace, reconnectQuestion, windowGuard, workspaceReducer } from "../lib/workspace/workspace";
import { pageStorage, settingsStore } from "../settings/store";
import { ConsolePanel } from "./ConsolePanel";
import { DetailsPane } from "../details/DetailsPane";
import { BackendContext, WorkspaceContext } from "../host/context";
import type { TabActions, WorkspaceContextValue } from "../host/contract";
import { hostDialog, type DialogHostInputs } from "./dialogHosts";
import { Sidebar } from "./Sidebar";
import { Splitter } from "./Splitter";
import { TabBar } from "./TabBar";
import { useCloseGuard } from "./useCloseGuard";
import { HostedTab, TAB_VIEWS, type HostShared, type TabViews } from "./tabViews";
import { Toolbar } from "./Toolbar";
import { useProfileRecords } from "./useProfileRecords";
import { useMachine } from "../controls/useMachine";
import { useSession } from "./useSession";
import { useTabHosting } from "./useTabHosting";
import { useTabPersistence } from "./useTabPersistence";
import { useTransaction } from "./useTransaction";
import "./workspace.css";

/** What the window works with; tests hand in their own. */
export interface WorkspaceDeps {
  api: BackendApi;
  bridge: ShellBridge;
  storage: StorageLike | null;
  /** The view of each kind of tab. */
  views: TabViews;
}

export function WorkspaceWindow({ sessionId, deps }: { sessionId: string; deps?: Partial<WorkspaceDeps> }) {
  const api = deps?.api ?? backend;
  const bridge = deps?.bridge ?? shell;
  const storage = deps?.storage === undefined ? pageStorage : deps.storage;
  const views = deps?.views ?? TAB_VIEWS;
  const mac = isMac(navigator.userAgent);
  const mod = modKeyLabel(navigator.userAgent);
  const toast = useToast();
  const showToast = toast.show;

  // The session, the tabs and the dialogs; `get` reads the newest state from callbacks.
  const [state, dispatch, get] = useMachine(workspaceReducer, initialWorkspace);
  const { session, tabs, dialogs, transaction } = state;
  const { info, schema, objects, schemas, safeMode, boot } = session;
  const connId = info?.connection.id ?? "";
  const records = useProfileRecords(storage, connId);
  const { history, saved, addHistory, clearHistory, updateSaved } = records;
  const [consoleLog, setConsoleLog] = useState<ConsoleEntry[]>([]);
  const [panels, setPanels] = useState<PanelLayout>(() => loadPanels(storage));
  const [menu, setMenu] = useState<OpenMenu | null>(null);

  const changeTabs = useCallback((change: (s: TabsState) => TabsState) => dispatch({ type: "tabs", change }), [dispatch]);
  const setLoading = useCallback((delta: number) => dispatch({ type: "loading", delta }), [dispatch]);
  const open = useCallback((dialog: OpenDialog) => dispatch({ type: "openDialog", dialog }), [dispatch]);
  const hosting = useTabHosting(tabs.tabs, changeTabs);
  const { actionsOf } = hosting;
  const log = useCallback((sql: string) => setConsoleLog((l) => addConsoleEntry(l, sql, new Date())), []);
  const { loadObjects, switchSchema, reconnect } = useSession({ api, bridge, sessionId, dispatch, get, showToast, log, actionsOf, schema });
  const flushTabs = useTabPersistence({ storage, get, changeTabs, sqlOf: hosting.sqlOf });
  const guard = windowGuard(state);
  const closeAsked = useCloseGuard({ api, bridge, sessionId, guard });
  // Each tab's commands, and the window's own, tell the window when a transaction may have begun or ended.
  const apiFor = useTransaction({ api, sessionId, dispatch, get, actionsOf, ended: transaction.ended });
  const windowApi = apiFor(null);

  // ---- tabs ----
  const openTable = useCallback(
    (schemaName: string, table: string, options: OpenTableOptions = {}) =>
      changeTabs((s) => openTableTab(s, schemaName, table, options, get().session.objects.views).state),
    [changeTabs, get],
  );
  const openQuery = useCallback((sql: string, title?: string, run = false) => changeTabs((s) => openQueryTab(s, sql, title, run)), [changeTabs]);
  const openKind = (kind: SingletonKind) => changeTabs((s) => openSingleton(s, kind));

  const requestClose = useCallback(
    (id: string) => {
      const question = closeQuestion(get(), id);
      if (question === null) changeTabs((s) => closeTab(s, id).state);
      else open({ kind: "discardTab", tabId: id, transaction: question === "transaction" });
    },
    [get, open, changeTabs],
  );
  // The tab that began the open transaction closes once its ROLLBACK has gone through; a refused one keeps it.
  const rollBackAndClose = useCallback(
    async (id: string) => {
      log("ROLLBACK");
      try {
        await windowApi.execute(sessionId, "ROLLBACK");
      } catch (e) {
        showToast(errorText(e), true);
        return;
      }
      changeTabs((s) => closeTab(s, id, true).state);
    },
    [log, windowApi, sessionId, showToast, changeTabs],
  );
  // A new connection ends the transaction open on the old one, so Reconnect asks first while one is.
  const askReconnect = useCallback(() => {
    if (reconnectQuestion(get()) === null) void reconnect();
    else open({ kind: "reconnect" });
  }, [get, open, reconnect]);
  const switchTab = useCallback((id: string) => changeTabs((s) => switchTo(s, id)), [changeTabs]);
  const back = useCallback(() => changeTabs(goBack), [changeTabs]);
  const forward = useCallback(() => changeTabs(goForward), [changeTabs]);
  const closeOtherTabs = useCallback((id: string) => changeTabs((s) => closeOthers({ ...get(), tabs: s }, id)), [changeTabs, get]);
  const keep = useCallback((id: string) => changeTabs((s) => keepTab(s, id)), [changeTabs]);

  const current = currentTab(tabs);
  const currentActions = (): TabActions | undefined => {
    const t = currentTab(get().tabs);
    return t ? actionsOf(t.id) : undefined;
  };
  const tabOp = (op: keyof TabActions) => currentActions()?.[op]?.();

  // ---- panels ----
  useEffect(() => void saveJson(storage, PANELS_KEY, panels), [storage, panels]);
  const togglePanel = useCallback((p: "left" | "bottom" | "right") => setPanels((l) => ({ ...l, [p]: !l[p] })), []);

  const closeWindow = useCallback(() => {
    // The core ends the session once the window is gone; what was typed is written first.
    flushTabs();
    void bridge.close();
  }, [bridge, flushTabs]);

  const currentTable = current?.kind === "table" ? (current.table ?? null) : null;

  // Inputs every hosted tab shares; stable, so hidden tabs are left alone by unrelated changes.
  const hostShared = useMemo<HostShared>(
    () => ({
      onSaveQuery: (sql) => {
        if (canSaveText(sql)) open({ kind: "saveQuery", sql, name: initialSaveName(currentTab(get().tabs)) });
      },
      onExport: (tables) => open({ kind: "export", tables }),
      onImportCsv: (table) => open({ kind: "importCsv", table }),
      onOpenSettings: () => open({ kind: "settings", startPage: "ai" }),
    }),
    [open, get],
  );

  const openDialog = (request: DialogRequest) => {
    const dialog = requestDialog(request, { currentTable });
    if (dialog) open(dialog);
  };

  const openSqlFile = async () => {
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

  // ---- menu actions ----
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
        settingsStore.updateSettings(fontChange(settingsStore.getSettings(), currentTab(get().tabs)?.kind ?? null, effect.delta));
        return;
      case "singleton":
        openKind(effect.tab);
        return;
      case "dialog":
        openDialog(effect.dialog);
        return;
      case "workspace":
        WORKSPACE_OPS[effect.op]();
        return;
    }
  };
  const WORKSPACE_OPS: Record<Extract<Effect, { kind: "workspace" }>["op"], () => void> = {
    new_connection: () => void newConnection(),
    open_sql: () => void openSqlFile(),
    new_query: () => openQuery(""),
    close_tab: () => {
      const t = currentTab(get().tabs);
      if (t) requestClose(t.id);
    },
    next_tab: () => changeTabs(nextTab),
    prev_tab: () => changeTabs(prevTab),
    reload_objects: loadObjects,
    reconnect: askReconnect,
    disconnect: closeWindow,
    users: () => {
      const i = get().session.info;
      if (i) openQuery(usersSql(i.connection.driver), "Users", true);
    },
  };

  const deduper = useRef(new ActionDeduper());
  const runAction = (id: string, source: ActionSource) => {
    if (!deduper.current.accept(id, source, Date.now())) return;
    const now = get();
    if (now.session.boot.state !== "ready" || !now.session.info) {
      // Before the session is known only leaving works.
      if (id === "disconnect") closeWindow();
      else if (id === "new_connection") void newConnection();
      return;
    }
    const t = currentTab(now.tabs);
    const ops = new Set(Object.keys((t && actionsOf(t.id)) ?? {}));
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

  // The window's own keys: every press with Ctrl or ⌘ goes through the map (lib/workspace/keymap.ts), also
  // while a dialog is open. A press the map takes goes nowhere else; the menu's accelerator for the same
  // action, arriving too, is dropped by the deduper.
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (!ev.ctrlKey && !ev.metaKey) return;
      const el = document.activeElement;
      const inEditor = focusOf(el) === "editor";
      const inField = inEditor || (el !== null && ["INPUT", "TEXTAREA", "SELECT"].includes(el.tagName));
      const now = get();
      const match = matchKey(keyPressOf(ev), { inEditor, inField, tabKind: currentTab(now.tabs)?.kind ?? null, mac });
      if (!match) return;
      ev.preventDefault();
      ev.stopPropagation();
      if ("tab" in match) {
        const t = tabForNumber(now.tabs.tabs, match.tab);
        if (t) changeTabs((s) => switchTo(s, t.id));
      } else {
        runActionRef.current(match.action, "keyboard");
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [get, changeTabs, mac]);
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
            inTransaction: transaction.open,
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
    [info, schema, objects, safeMode, transaction.open, log, addHistory, showToast, openTable, openQuery, setLoading, sessionId, tabs],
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

  const pending = guard.pending;
  const crumb = crumbText(
    { driver: info.connection.driver, serverVersion: info.serverVersion, name: info.connection.name, database: info.connection.database },
    schema,
    crumbPlace(current, schema),
  );

  const dialogInputs = (kind: DialogKind): DialogHostInputs => ({
    close: () => dispatch({ type: "closeDialog", kind }),
    info,
    schema,
    schemas,
    saved,
    onBackupDone: (mode, result, failed) => {
      showToast(result, failed);
      if (mode === "restore") loadObjects();
    },
    onPickSchema: (name) => void switchSchema(name),
    onSaveQuery: (sql, name) => {
      let valid = true;
      const stored = updateSaved((list) => {
        const next = saveQuery(list, name, sql, crypto.randomUUID());
        valid = next !== null;
        return next;
      });
      if (!valid) return false;
      if (!stored) {
        // Kept for this window only; the dialog stays so that nothing looks saved that is not.
        showToast("The saved queries could not be stored", true);
        return false;
      }
      const trimmed = name.trim();
      const t = currentTab(get().tabs);
      if (t?.kind === "query") changeTabs((s) => setTabTitle(s, t.id, trimmed));
      showToast(savedNotice(trimmed));
      return true;
    },
    onDiscardTab: (id) => changeTabs((s) => closeTab(s, id, true).state),
    onRollBackTab: (id) => void rollBackAndClose(id),
    onReconnect: () => void reconnect(),
  });

  const moreMenu = (anchor: DOMRect) => {
    const sep: MenuItem = { separator: true };
    const items = compactMenu<MenuItem>([
      { label: "Reconnect", onClick: askReconnect },
      { label: "Reload workspace", kbd: `⇧${mod}R`, onClick: loadObjects },
      sep,
      { label: "Item overview", onClick: () => openKind("overview") },
      { label: "Search in Database...", onClick: () => openDialog("search") },
      { label: "Process List", onClick: () => openKind("processes") },
      { label: "Ask AI (natural language → SQL)", kbd: `${mod}J`, onClick: () => openKind("ai") },
      { label: "User Management", onClick: () => openQuery(usersSql(info.connection.driver), "Users", true) },
      sep,
      { label: "Open SQL file...", kbd: `${mod}O`, onClick: () => void openSqlFile() },
      {
        label: "Import",
        submenu: [
          { label: "From CSV...", onClick: () => openDialog("importCsv") },
          { label: "From SQL Dump...", onClick: () => openDialog("importSql") },
        ],
      },
      { label: "Export...", onClick: () => openDialog("export") },
      { label: "Backup database...", onClick: () => openDialog("backup") },
      { label: "Restore database...", onClick: () => openDialog("restore") },
      sep,
      { label: "Settings...", kbd: `${mod},`, onClick: () => openDialog("settings") },
    ]);
    setMenu({ x: anchor.right - 220, y: anchor.bottom + 4, items });
  };

  const currentDetails = current ? (hosting.details[current.id] ?? null) : null;

  return (
    <BackendContext.Provider value={windowApi}>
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
            transaction={transaction.open}
            canPreview={current !== null && (tabs.pending[current.id] ?? 0) > 0}
            loading={session.loading > 0}
            panels={panels}
            actions={{
              openConnectionList: () => void api.showWelcome().catch((e: unknown) => showToast(errorText(e), true)),
              closeConnection: closeWindow,
              preview: () => tabOp("preview"),
              processList: () => void processListQuery(),
              toggleSafeMode: () => dispatch({ type: "safeMode", on: !get().session.safeMode }),
              switchSchema: () => open({ kind: "schemaPicker" }),
              newQuery: () => openQuery(""),
              askAi: () => openKind("ai"),
              discard: () => tabOp("discard"),
              commit: () => tabOp("commit"),
              reload: () => {
                const a = currentActions();
                if (a?.reload) a.reload();
                else loadObjects();
              },
              openAnything: () => open({ kind: "openAnything" }),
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
                  onExport={(tables) => open({ kind: "export", tables })}
                  onImportCsv={(table) => open({ kind: "importCsv", table })}
                  onImportSql={() => open({ kind: "importSql" })}
                  onOverview={() => openKind("overview")}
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
                onCloseOthers={closeOtherTabs}
                onKeep={keep}
                setMenu={setMenu}
              />
              <div className="tab-area">
                {tabs.tabs.map((t) => (
                  <div key={t.id} className="tab-pane" hidden={t.id !== tabs.current}>
                    <BackendContext.Provider value={apiFor(t.id)}>
                      <HostedTab
                        tab={t}
                        active={t.id === tabs.current}
                        views={views}
                        callbacks={hosting.callbacksFor(t.id)}
                        shared={hostShared}
                      />
                    </BackendContext.Provider>
                  </div>
                ))}
                {current === null ? <EmptyTabs mod={mod} /> : null}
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
                  <DetailsPane details={currentDetails} />
                </aside>
              </>
            ) : null}
          </div>

          <ContextMenu menu={menu} onClose={() => setMenu(null)} />
          {toast.node}

          {dialogsShown(dialogs).map((d) => (
            <Fragment key={d.kind}>{hostDialog(d, dialogInputs(d.kind))}</Fragment>
          ))}
          {closeAsked}
        </main>
      </WorkspaceContext.Provider>
    </BackendContext.Provider>
  );

}

function EmptyTabs({ mod }: { mod: string }) {
  const hints: [string, string][] = [
    ["Open anything", `${mod}P`],
    ["New SQL query", `${mod}T`],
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
