// A plain host for the table views while the workspace's tab system is not there yet: the current schema's
// tables and views as buttons, one open view at a time, the details pane and a console list.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ContextMenu, type OpenMenu } from "../controls/ContextMenu";
import { useToast } from "../controls/useToast";
import { DetailsPane } from "../details/DetailsPane";
import type { SchemaObjects } from "../lib/types";
import type { RowDetails, TabActions, TabHost } from "../table/host";
import { TableDataTab } from "../table/TableDataTab";
import { ItemOverviewTab } from "../views/ItemOverviewTab";
import { ProcessListTab } from "../views/ProcessListTab";
import { backend, errorText } from "./backend";
import type { SessionInfo } from "./types";
import "./interim.css";

type Open =
  | { kind: "table"; key: number; schema: string; table: string; isView: boolean; filters?: { column: string; op: string; value: string }[]; view?: "data" | "structure" }
  | { kind: "overview"; key: number }
  | { kind: "processes"; key: number };

/** Menu action ids and the tab operation each one calls. */
const TAB_ACTIONS: Record<string, keyof TabActions> = {
  commit: "commit",
  discard: "discard",
  preview: "preview",
  undo: "undo",
  redo: "redo",
  add_row: "insertRow",
  duplicate_rows: "duplicate",
  find: "toggleFilters",
  reload: "reload",
  show_data: "showData",
  show_structure: "showStructure",
};

export function InterimTables({ info, actionsRef }: { info: SessionInfo; actionsRef: { current: (id: string) => void } }) {
  const sessionId = info.id;
  const schema = info.schema;
  const [objects, setObjects] = useState<SchemaObjects>({ tables: [], views: [], functions: [] });
  const [open, setOpen] = useState<Open | null>(null);
  const [details, setDetails] = useState<RowDetails | null>(null);
  const [pending, setPending] = useState(0);
  const [consoleLines, setConsole] = useState<string[]>([]);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [loading, setLoadingCount] = useState(0);
  const toast = useToast();
  const actions = useRef<TabActions>({});
  const serial = useRef(0);

  const showNotice = toast.show;
  const loadObjects = useCallback(() => {
    backend.listObjects(sessionId, schema).then(setObjects, (e: unknown) => showNotice(errorText(e), true));
  }, [sessionId, schema, showNotice]);
  useEffect(loadObjects, [loadObjects]);
  useEffect(() => {
    window.addEventListener("tabulo:refresh-objects", loadObjects);
    return () => window.removeEventListener("tabulo:refresh-objects", loadObjects);
  }, [loadObjects]);

  const openTable = useCallback(
    (s: string, table: string, options: { filters?: { column: string; op: string; value: string }[]; view?: "data" | "structure" } = {}) => {
      setDetails(null);
      setPending(0);
      setOpen({ kind: "table", key: ++serial.current, schema: s, table, isView: objects.views.includes(table), filters: options.filters, view: options.view });
    },
    [objects],
  );

  const host: TabHost = useMemo(
    () => ({
      sessionId,
      driver: info.connection.driver,
      schema,
      safeMode: info.connection.tag === "production",
      log: (sql) => setConsole((c) => [...c.slice(-400), sql]),
      toast: toast.show,
      setMenu,
      openTable,
      setLoading: (d) => setLoadingCount((n) => Math.max(0, n + d)),
    }),
    [sessionId, schema, info.connection.driver, info.connection.tag, toast.show, openTable],
  );

  actionsRef.current = (id: string) => {
    const op = TAB_ACTIONS[id];
    if (op) actions.current[op]?.();
  };
  const register = useCallback((a: TabActions) => (actions.current = a), []);

  return (
    <div className="interim" data-loading={loading}>
      <nav className="interim-objects">
        {objects.tables.map((t) => (
          <button key={`t:${t}`} type="button" className="btn small" data-table={t} onClick={() => openTable(schema, t)}>
            {t}
          </button>
        ))}
        {objects.views.map((t) => (
          <button key={`v:${t}`} type="button" className="btn small" data-table={t} onClick={() => openTable(schema, t)}>
            {t}
          </button>
        ))}
        <button type="button" className="btn small" onClick={() => setOpen({ kind: "overview", key: ++serial.current })}>
          Item overview
        </button>
        <button type="button" className="btn small" onClick={() => setOpen({ kind: "processes", key: ++serial.current })}>
          Processes
        </button>
        <span className="interim-pending" data-pending={pending}>
          {pending > 0 ? `${pending} change${pending === 1 ? "" : "s"}` : ""}
        </span>
      </nav>
      <div className="interim-main">
        <div className="interim-tab">
          {open?.kind === "table" ? (
            <TableDataTab
              key={open.key}
              host={host}
              schema={open.schema}
              table={open.table}
              isView={open.isView}
              active
              initialFilters={open.filters}
              initialView={open.view}
              onDetails={setDetails}
              register={register}
              onPending={setPending}
              onExport={() => {}}
              onImportCsv={() => {}}
            />
          ) : open?.kind === "overview" ? (
            <ItemOverviewTab key={open.key} host={host} register={register} />
          ) : open?.kind === "processes" ? (
            <ProcessListTab key={open.key} host={host} register={register} />
          ) : null}
        </div>
        <aside className="interim-details">
          <DetailsPane details={details} />
        </aside>
      </div>
      <ol className="interim-console">
        {consoleLines.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ol>
      <ContextMenu menu={menu} onClose={() => setMenu(null)} />
      {toast.node}
    </div>
  );
}
