// The tables and views of the current schema with their sizes; a row opens its item.

import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { backend as defaultBackend, errorText, type BackendApi } from "../frame/backend";
import { writeClipboard } from "../grid/clipboard";
import { DataGrid } from "../grid/DataGrid";
import { modKeyLabel } from "../lib/settings/settingsStore";
import type { QueryResult } from "../lib/types";
import { overviewStatus } from "../lib/inspect/inspect";
import type { TabActions, TabHost } from "../host/contract";
import "./inspect.css";

export interface ItemOverviewTabProps {
  host: TabHost;
  api?: BackendApi;
  register: (actions: TabActions) => void;
}

export function ItemOverviewTab({ host, api = defaultBackend, register }: ItemOverviewTabProps) {
  const [result, setResult] = useState<QueryResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const hostRef = useRef(host);
  hostRef.current = host;
  const seq = useRef(0);
  const mod = modKeyLabel(typeof navigator === "undefined" ? "" : navigator.userAgent);
  const { sessionId, schema } = host;

  const load = useCallback(() => {
    const n = ++seq.current;
    api.itemOverview(sessionId, schema).then(
      (r) => {
        if (n !== seq.current) return;
        setResult(r);
        setError(null);
      },
      (e: unknown) => {
        if (n === seq.current) setError(errorText(e));
      },
    );
  }, [api, sessionId, schema]);

  useEffect(load, [load]);
  useEffect(() => {
    register({ reload: load });
  });

  const open = (r: number, view: "data" | "structure") => {
    const name = result?.rows[r]?.[0];
    if (name) hostRef.current.openTable(schema, name, { newTab: true, view });
  };

  const menu = (ev: ReactMouseEvent, r: number) => {
    host.setMenu({
      x: ev.clientX,
      y: ev.clientY,
      items: [
        { label: "Open", onClick: () => open(r, "data") },
        { label: "Open structure", onClick: () => open(r, "structure") },
        { label: "Copy name", onClick: () => writeClipboard(result?.rows[r]?.[0] ?? "") },
      ],
    });
  };

  return (
    <div className="view-tab">
      <div className="view-body">
        {error !== null ? (
          <div className="tab-error">{error}</div>
        ) : result ? (
          <DataGrid
            columns={result.columns}
            rows={result.rows}
            rowNumbers
            dataKey={result.rows.length}
            onQuickLook={(r) => open(r, "data")}
            onContextMenu={(ev, r) => menu(ev, r)}
          />
        ) : (
          <div className="tab-loading">Loading…</div>
        )}
      </div>
      <div className="table-bar">
        <span>Item overview · {schema}</span>
        <span className="table-status">{result ? overviewStatus(result.rows.length, mod) : ""}</span>
        <span className="spacer" />
        <button type="button" className="btn small" onClick={load}>
          Refresh
        </button>
      </div>
    </div>
  );
}
