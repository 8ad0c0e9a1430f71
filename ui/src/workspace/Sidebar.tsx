// The workspace's left panel: the current schema's objects with pins and their menus, the profile's saved
// queries and its query history, one filter for all three, and the foot with a new query, refresh and the
// schema list.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useReducer, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { MenuItem } from "../controls/ContextMenu";
import { DisclosureIcon, FunctionIcon, PlusIcon, QueryIcon, SearchIcon, TableIcon, ViewIcon } from "../controls/icons";
import { ConfirmDialog, Modal } from "../controls/Modal";
import { errorText } from "../frame/backend";
import { loadStringList, modKeyLabel, saveJson } from "../lib/settings/settingsStore";
import { dialectOf } from "../lib/sql/dialect";
import type { StorageLike } from "../lib/types";
import { compactMenu } from "../lib/workspace/frame";
import type { HistoryEntry, SavedQuery } from "../lib/workspace/records";
import {
  cloneStatements,
  dropStatement,
  dropTitle,
  filterHistory,
  filterSaved,
  initialSidebarView,
  isHighlighted,
  needsConfirmation,
  NEW_OBJECT_LABELS,
  newObjectKinds,
  newObjectTemplate,
  pinsKey,
  schemaOptions,
  selectTopStatement,
  sidebarGroups,
  togglePin,
  TREE_ROW_HEIGHT,
  treeRows,
  truncateStatement,
  truncateTitle,
  visibleRows,
  type GroupId,
  type SidebarGroup,
  sidebarViewReducer,
  type SidebarMode,
} from "../lib/workspace/sidebar";
import { useSettings } from "../settings/store";
import { writeClipboard } from "../controls/clipboard";
import { useBackend, useWorkspace } from "../host/context";

export interface SidebarProps {
  schemas: string[];
  /** The current tab's table when it is a table tab. */
  activeTable: string | null;
  saved: SavedQuery[];
  history: readonly HistoryEntry[];
  onSchema: (name: string) => void;
  onDeleteSaved: (id: string) => void;
  onClearHistory: () => void;
  onRefresh: () => void;
  onExport: (tables: string[]) => void;
  onImportCsv: (table: string) => void;
  onImportSql: () => void;
  onOverview: () => void;
  storage: StorageLike | null;
  width: number;
}

const PLACEHOLDERS: Record<SidebarMode, string> = {
  items: "Search for item...",
  queries: "Search saved queries...",
  history: "Search history...",
};

const GROUP_ICONS = { functions: FunctionIcon, tables: TableIcon, views: ViewIcon } as const;

export function Sidebar(props: SidebarProps) {
  const { schemas, activeTable, saved, history, onSchema, onRefresh, storage, width } = props;
  const ws = useWorkspace();
  const api = useBackend();
  const settings = useSettings();
  const mod = modKeyLabel(navigator.userAgent);
  const [view, change] = useReducer(sidebarViewReducer, undefined, initialSidebarView);
  const { mode, filter, open, selected } = view;
  const [confirm, setConfirm] = useState<{ title: string; sql: string } | null>(null);
  const [clone, setClone] = useState<{ table: string; name: string; data: boolean } | null>(null);

  const key = pinsKey(ws.connId, ws.schema);
  // Pins belong to a profile and schema: read again in the same render that changes either, so the previous
  // schema's never show under the new one.
  const [pinState, setPinState] = useState(() => ({ key, storage, list: loadStringList(storage, key) }));
  let pins = pinState.list;
  if (pinState.key !== key || pinState.storage !== storage) {
    pins = loadStringList(storage, key);
    setPinState({ key, storage, list: pins });
  }
  const setPins = (list: string[]) => setPinState({ key, storage, list });
  useEffect(() => change({ type: "activeTableChanged" }), [activeTable]);

  const groups = useMemo(() => sidebarGroups(ws.objects, pins, filter, open), [ws.objects, pins, filter, open]);

  const copy = (text: string | Promise<string>, notice = true) => {
    writeClipboard(text).then(
      () => notice && ws.toast("Copied"),
      (e: unknown) => ws.toast(errorText(e), true),
    );
  };

  const run = async (sql: string) => {
    ws.log(sql);
    try {
      await api.execute(ws.sessionId, sql);
      ws.toast("Done");
      onRefresh();
    } catch (e) {
      ws.toast(errorText(e), true);
    }
  };

  const destructive = (title: string, sql: string) => {
    if (needsConfirmation(settings.confirmDelete, ws.safeMode)) setConfirm({ title, sql });
    else void run(sql);
  };

  const runClone = async (table: string, newName: string, data: boolean) => {
    const { statements, transaction } = cloneStatements(ws.driver, ws.schema, table, newName, data);
    setClone(null);
    try {
      const ran = await api.runStatements(ws.sessionId, statements, transaction);
      for (const s of ran) ws.log(s);
      ws.toast(`Cloned ${table} → ${newName}`);
      onRefresh();
    } catch (e) {
      ws.toast(errorText(e), true);
    }
  };

  const setPinned = (name: string) => {
    const next = togglePin(pins, name);
    setPins(next);
    saveJson(storage, key, next);
  };

  const newSubmenu: MenuItem = {
    label: "New",
    submenu: newObjectKinds(ws.driver).map((kind) => ({
      label: NEW_OBJECT_LABELS[kind],
      onClick: () => {
        const t = newObjectTemplate(ws.driver, kind, ws.schema);
        ws.openQuery(t.sql, t.title);
      },
    })),
  };

  const objectMenu = (group: GroupId, name: string): MenuItem[] => {
    if (group === "functions") return [{ label: "Copy name", onClick: () => copy(name) }, { separator: true }, newSubmenu];
    const isView = group === "views";
    const schema = ws.schema;
    const sep = { separator: true };
    return compactMenu<MenuItem>([
      { label: "Open in new tab", onClick: () => ws.openTable(schema, name, { newTab: true }) },
      { label: "Open structure", onClick: () => ws.openTable(schema, name, { newTab: true, view: "structure" }) },
      sep,
      { label: "Item overview", onClick: props.onOverview },
      sep,
      { label: "Copy name", onClick: () => copy(name) },
      { label: pins.includes(name) ? "Unpin" : "Pin to top", onClick: () => setPinned(name) },
      sep,
      { label: "Export", submenu: [{ label: "Export...", onClick: () => props.onExport([name]) }] },
      {
        label: "Import",
        submenu: [
          { label: "From CSV...", disabled: isView, onClick: () => props.onImportCsv(name) },
          { label: "From SQL Dump...", onClick: () => props.onImportSql() },
        ],
      },
      sep,
      newSubmenu,
      {
        label: "Copy Script As",
        submenu: [
          {
            label: "Creation",
            onClick: () => copy(api.tableDdl(ws.sessionId, schema, name).catch((e: unknown) => errorText(e))),
          },
          { label: "Drop", onClick: () => copy(dropStatement(ws.driver, schema, name, isView)) },
          { label: "Truncate", disabled: isView, onClick: () => copy(truncateStatement(ws.driver, schema, name)) },
          { separator: true },
          { label: "Select top 100", onClick: () => copy(selectTopStatement(ws.driver, schema, name)) },
        ],
      },
      { label: "Query in new tab", onClick: () => ws.openQuery(selectTopStatement(ws.driver, schema, name), name, true) },
      sep,
      { label: "Clone...", disabled: isView, onClick: () => setClone({ table: name, name: `${name}_copy`, data: true }) },
      {
        label: "Truncate...",
        kbd: `⌥${mod}⌫`,
        danger: true,
        disabled: isView,
        onClick: () => destructive(truncateTitle(name), truncateStatement(ws.driver, schema, name)),
      },
      {
        label: "Delete...",
        kbd: `${mod}⌫`,
        danger: true,
        onClick: () => destructive(dropTitle(name, isView), dropStatement(ws.driver, schema, name, isView)),
      },
    ]);
  };

  const savedMenu = (q: SavedQuery): MenuItem[] => [
    { label: "Open", onClick: () => ws.openQuery(q.sql, q.name) },
    { label: "Open and Run", onClick: () => ws.openQuery(q.sql, q.name, true) },
    { label: "Copy SQL", onClick: () => copy(q.sql, false) },
    { separator: true },
    { label: "Delete", danger: true, onClick: () => props.onDeleteSaved(q.id) },
  ];

  const contextMenu = (ev: ReactMouseEvent, items: MenuItem[]) => {
    ev.preventDefault();
    ws.setMenu({ x: ev.clientX, y: ev.clientY, items });
  };

  const options = schemaOptions(schemas, ws.schema);

  const word = dialectOf(ws.driver).schemaWord;
  const schemaTitle = word[0].toUpperCase() + word.slice(1);
  return (
    <aside className="sidebar" style={{ width }}>
      <div className="sb-head">
        <div className="segmented sb-modes" role="tablist">
          {(["items", "queries", "history"] as const).map((m) => (
            <button key={m} type="button" role="tab" aria-selected={mode === m} className={mode === m ? "active" : ""} onClick={() => change({ type: "mode", mode: m })}>
              {m === "items" ? "Items" : m === "queries" ? "Queries" : "History"}
            </button>
          ))}
        </div>
        <label className="search sb-filter">
          <SearchIcon />
          <input className="input" value={filter} placeholder={PLACEHOLDERS[mode]} onChange={(ev) => change({ type: "filter", text: ev.target.value })} />
        </label>
      </div>

      {mode === "items" ? (
        <ObjectTree
          groups={groups}
          pins={pins}
          selected={selected}
          activeTable={activeTable}
          onToggle={(group) => change({ type: "toggleGroup", group })}
          onPress={(group, name) => change({ type: "press", group, name })}
          onOpen={(name, newTab) => ws.openTable(ws.schema, name, { newTab })}
          onMenu={(ev, group, name) => {
            change({ type: "press", group, name });
            contextMenu(ev, objectMenu(group, name));
          }}
        />
      ) : (
        <div className="sb-list" role="list">
          {mode === "queries" && (
            <>
              {filterSaved(saved, filter).map((q) => (
                <div
                  key={q.id}
                  role="listitem"
                  className="sb-item"
                  title={q.sql}
                  onClick={() => ws.openQuery(q.sql, q.name)}
                  onContextMenu={(ev) => contextMenu(ev, savedMenu(q))}
                >
                  <QueryIcon />
                  <span className="sb-name">{q.name}</span>
                </div>
              ))}
              {saved.length === 0 ? <p className="sb-hint">Save a query from the editor with {mod}S.</p> : null}
            </>
          )}

          {mode === "history" && (
            <>
              {filterHistory(history, filter).map((e) => (
                <div key={`${e.at}:${e.sql}`} role="listitem" className="sb-history" title={e.sql} onClick={() => ws.openQuery(e.sql)}>
                  <div className="sb-history-sql mono">{e.sql}</div>
                  <div className="sb-history-at">{new Date(e.at).toLocaleString()}</div>
                </div>
              ))}
              {history.length > 0 ? (
                <div className="sb-clear">
                  <button type="button" className="btn small" onClick={props.onClearHistory}>
                    Clear history
                  </button>
                </div>
              ) : (
                <p className="sb-hint">Queries you run appear here.</p>
              )}
            </>
          )}
        </div>
      )}

      <div className="sb-foot">
        <button type="button" className="icon-btn" title={`New SQL query (${mod}T)`} onClick={() => ws.openQuery("")}>
          <PlusIcon />
        </button>
        <button type="button" className="icon-btn sb-refresh" title="Refresh items" onClick={onRefresh}>
          ↻
        </button>
        <select
          className="input sb-schema"
          title={schemaTitle}
          value={ws.schema}
          onChange={(ev) => onSchema(ev.target.value)}
        >
          {options.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
      </div>

      {confirm ? (
        <ConfirmDialog
          title={confirm.title}
          width={460}
          action="Run"
          focus="none"
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const sql = confirm.sql;
            setConfirm(null);
            void run(sql);
          }}
        >
          <p className="confirm-text">This cannot be undone. The following statement will run:</p>
          <pre className="code-box">{confirm.sql}</pre>
        </ConfirmDialog>
      ) : null}

      {clone ? (
        <Modal
          title={`Clone ${clone.table}`}
          width={400}
          onClose={() => setClone(null)}
          footer={
            <>
              <span className="spacer" />
              <button type="button" className="btn" onClick={() => setClone(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="btn primary"
                disabled={clone.name.trim() === ""}
                onClick={() => void runClone(clone.table, clone.name, clone.data)}
              >
                Clone
              </button>
            </>
          }
        >
          <div className="clone-form">
            <label className="clone-label" htmlFor="clone-name">
              New name
            </label>
            <input
              id="clone-name"
              className="input mono"
              autoFocus
              value={clone.name}
              onChange={(ev) => setClone({ ...clone, name: ev.target.value })}
              onKeyDown={(ev) => {
                if (ev.key === "Enter" && clone.name.trim() !== "") void runClone(clone.table, clone.name, clone.data);
              }}
            />
            <label className="check">
              <input type="checkbox" checked={clone.data} onChange={(ev) => setClone({ ...clone, data: ev.target.checked })} /> Copy data too
            </label>
          </div>
        </Modal>
      ) : null}
    </aside>
  );
}

interface ObjectTreeProps {
  groups: SidebarGroup[];
  pins: string[];
  selected: { group: GroupId; name: string } | null;
  activeTable: string | null;
  onToggle: (group: GroupId) => void;
  onPress: (group: GroupId, name: string) => void;
  onOpen: (name: string, newTab: boolean) => void;
  onMenu: (ev: ReactMouseEvent, group: GroupId, name: string) => void;
}

// The object tree draws only the lines in view, so a schema of thousands of tables costs no more than a small
// one to show, scroll or filter.
function ObjectTree({ groups, pins, selected, activeTable, onToggle, onPress, onOpen, onMenu }: ObjectTreeProps) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  const rows = useMemo(() => treeRows(groups), [groups]);
  const measure = () => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight || 800 });
  };
  useLayoutEffect(() => {
    measure();
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const { from, to } = visibleRows(view.top, view.height, rows.length);
  const pinned = useMemo(() => new Set(pins), [pins]);
  const handlers = useRef({ onPress, onOpen, onMenu, onToggle });
  handlers.current = { onPress, onOpen, onMenu, onToggle };

  const lines = [];
  for (let i = from; i < to; i++) {
    const row = rows[i];
    const top = i * TREE_ROW_HEIGHT;
    if (row.kind === "head") {
      const g = row.group;
      lines.push(
        <div key={"head:" + g.id} className="sb-group-head" data-group={g.id} style={{ top }} onClick={() => handlers.current.onToggle(g.id)}>
          <DisclosureIcon open={g.open} />
          <span>{g.label}</span>
          {g.items.length > 0 ? <span className="sb-count">{g.items.length}</span> : null}
        </div>,
      );
    } else {
      lines.push(
        <TreeItem
          key={row.group + ":" + row.name}
          group={row.group}
          name={row.name}
          top={top}
          pinned={row.group !== "functions" && pinned.has(row.name)}
          highlighted={isHighlighted(row.group, row.name, selected, activeTable)}
          handlers={handlers}
        />,
      );
    }
  }
  return (
    <div className="sb-list sb-tree" role="tree" ref={box} onScroll={measure}>
      <div className="sb-tree-body" style={{ height: rows.length * TREE_ROW_HEIGHT }}>
        {lines}
      </div>
    </div>
  );
}

const TreeItem = memo(function TreeItem({
  group,
  name,
  top,
  pinned,
  highlighted,
  handlers,
}: {
  group: GroupId;
  name: string;
  top: number;
  pinned: boolean;
  highlighted: boolean;
  handlers: { current: Pick<ObjectTreeProps, "onPress" | "onOpen" | "onMenu"> };
}) {
  const Icon = GROUP_ICONS[group];
  const opens = group !== "functions";
  return (
    <div
      role="treeitem"
      data-group={group}
      className={highlighted ? "sb-item selected" : "sb-item"}
      style={{ top }}
      title={name}
      onMouseDown={() => handlers.current.onPress(group, name)}
      onClick={(ev) => {
        if (ev.button === 0 && opens) handlers.current.onOpen(name, ev.ctrlKey || ev.metaKey);
      }}
      onDoubleClick={() => {
        if (opens) handlers.current.onOpen(name, true);
      }}
      onContextMenu={(ev) => handlers.current.onMenu(ev, group, name)}
    >
      <Icon />
      <span className="sb-name">{name}</span>
      {pinned ? (
        <span className="sb-pin" title="Pinned">
          ●
        </span>
      ) : null}
    </div>
  );
});
