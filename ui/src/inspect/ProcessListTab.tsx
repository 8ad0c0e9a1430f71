// The server's sessions: the driver's process-list query run with execute, refreshed on request or every
// 2 seconds, and ended with kill_process after a confirmation.

import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { ConfirmDialog } from "../controls/Modal";
import { backend as defaultBackend, errorText, type BackendApi } from "../frame/backend";
import { DataGrid, type DataGridHandle } from "../grid/DataGrid";
import { formatCount } from "../lib/tableData/tableData";
import { rowAt } from "../lib/grid/rowList";
import type { PageResult } from "../lib/types";
import { createRefresher, killLogLine, killMenuLabel, killText, killTitle, processDataKey } from "../lib/inspect/inspect";
import type { TabActions, TabHost } from "../host/contract";
import "./inspect.css";

export const REFRESH_MS = 2000;

export interface ProcessListTabProps {
  host: TabHost;
  api?: BackendApi;
  register: (actions: TabActions) => void;
}

export function ProcessListTab({ host, api = defaultBackend, register }: ProcessListTabProps) {
  const [result, setResult] = useState<PageResult | null>(null);
  const [selected, setSelected] = useState<number[]>([]);
  const [auto, setAuto] = useState(false);
  // The process ids the open confirmation names, taken when it opened: the list may reload underneath it.
  const [confirm, setConfirm] = useState<string[] | null>(null);
  const hostRef = useRef(host);
  hostRef.current = host;
  const resultRef = useRef(result);
  resultRef.current = result;
  const gridRef = useRef<DataGridHandle>(null);
  const { sessionId } = host;

  // Resolves when the list has been read (or the read failed). Loads still running are counted so that the
  // auto-refresh skips its tick instead of queueing another query behind them.
  const running = useRef(0);
  const load = useCallback(async () => {
    running.current++;
    try {
      const sql = await api.processListSql(sessionId);
      const sets = await api.execute(sessionId, sql);
      if (sets[0]) setResult(sets[0]);
    } catch (e) {
      hostRef.current.toast(errorText(e), true);
    } finally {
      running.current--;
    }
  }, [api, sessionId]);

  useEffect(() => {
    void load();
  }, [load]);
  useEffect(() => {
    register({ reload: () => void load() });
  });

  useEffect(() => {
    if (!auto) return;
    const refresher = createRefresher(() => (running.current > 0 ? Promise.resolve() : load()), REFRESH_MS, {
      setInterval: (f, ms) => window.setInterval(f, ms),
      clearInterval: (id) => window.clearInterval(id as number),
    });
    refresher.start();
    return () => refresher.stop();
  }, [auto, load]);

  // Row positions mean nothing once the list reloads, so they become process ids as soon as the user picks them.
  const ids = (rows: readonly number[]) =>
    rows.map((r) => (resultRef.current ? rowAt(resultRef.current.rows, r)?.[0] : undefined) ?? "").filter((id): id is string => typeof id === "string" && id !== "");

  const terminate = async (pids: readonly string[]) => {
    setConfirm(null);
    const h = hostRef.current;
    for (const id of pids) {
      try {
        h.log(killLogLine(await api.killProcess(h.sessionId, id)));
      } catch (e) {
        h.toast(errorText(e), true);
      }
    }
    await load();
  };

  const ask = (pids: readonly string[]) => {
    if (pids.length > 0) setConfirm([...pids]);
  };

  const menu = (ev: ReactMouseEvent, rows: number[]) => {
    const pids = ids(rows);
    host.setMenu({
      x: ev.clientX,
      y: ev.clientY,
      items: [
        { label: "Refresh", onClick: () => void load() },
        { label: killMenuLabel(pids.length), danger: true, onClick: () => ask(pids) },
      ],
    });
  };

  return (
    <div className="view-tab">
      <div className="view-body">
        {result ? (
          <DataGrid
            ref={gridRef}
            columns={result.columns}
            rows={result.rows}
            rowNumbers
            dataKey={processDataKey(result)}
            onSelectionChange={(s) => setSelected(s.rows)}
            onContextMenu={(ev, _r, _c, s) => menu(ev, s.rows)}
          />
        ) : (
          <div className="tab-loading">Loading…</div>
        )}
      </div>
      <div className="table-bar">
        <span>Process list</span>
        <label className="check">
          <input type="checkbox" checked={auto} onChange={(ev) => setAuto(ev.target.checked)} /> Auto refresh
        </label>
        <span className="table-status">{result ? `${formatCount(result.rows.length)} processes` : ""}</span>
        <span className="spacer" />
        <button type="button" className="btn small danger" disabled={selected.length === 0} onClick={() => ask(ids(selected))}>
          Kill…
        </button>
        <button type="button" className="btn small" onClick={() => void load()}>
          Refresh
        </button>
      </div>
      {confirm ? (
        <ConfirmDialog
          title={killTitle(confirm.length)}
          width={420}
          action="Terminate"
          focus="cancel"
          onCancel={() => setConfirm(null)}
          onConfirm={() => void terminate(confirm)}
        >
          <p className="kill-text">{killText(confirm)}</p>
        </ConfirmDialog>
      ) : null}
    </div>
  );
}
