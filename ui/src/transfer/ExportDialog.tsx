import { useEffect, useMemo, useRef, useState } from "react";
import { TableIcon } from "../controls/icons";
import { Modal } from "../controls/Modal";
import { errorText } from "../frame/backend";
import { shell } from "../frame/shell";
import {
  chosenInOrder,
  DELIMITER_CHOICES,
  exportedNotice,
  exportItems,
  initialChosen,
  runExport,
  type ExportFormat,
} from "../lib/transfer/exportRules";
import { plainResult } from "../lib/grid/rowList";
import { useSettings } from "../settings/store";
import { useBackend, useWorkspace } from "../host/context";
import "./transfer.css";

export interface ExportDialogProps {
  /** Item names to start with; empty: every table. */
  tables: string[];
  onClose: () => void;
}

// Writes tables and views of the current schema to files: CSV (one file per item), JSON or SQL (one file).
// Each item is read whole and written after the user chose where; the footer shows the table and the rows
// done. Closing the dialog does not stop an export under way.
export function ExportDialog({ tables: preselect, onClose }: ExportDialogProps) {
  const ws = useWorkspace();
  const api = useBackend();
  const settings = useSettings();
  const items = useMemo(() => exportItems(ws.objects), [ws.objects]);
  const [chosen, setChosen] = useState(() => initialChosen(ws.objects, preselect));
  const [format, setFormat] = useState<ExportFormat>("csv");
  const [nullAsEmpty, setNullAsEmpty] = useState(true);
  const [lineBreakToSpace, setLineBreakToSpace] = useState(false);
  const [escapeFormulas, setEscapeFormulas] = useState(true);
  const [header, setHeader] = useState(true);
  const [delimiter, setDelimiter] = useState(() => String(settings.csvDelimiter ?? ","));
  const [structure, setStructure] = useState(true);
  const [data, setData] = useState(true);
  const [progress, setProgress] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const picked = chosenInOrder(items, chosen);
  const all = items.length > 0 && picked.length === items.length;
  const several = picked.length > 1;
  const toggle = (name: string, on: boolean) =>
    setChosen((prev) => {
      const next = new Set(prev);
      if (on) next.add(name);
      else next.delete(name);
      return next;
    });

  async function run() {
    if (picked.length === 0) return;
    const show = (text: string | null) => {
      if (mounted.current) setProgress(text);
    };
    try {
      const outcome = await runExport(
        {
          sessionId: ws.sessionId,
          driver: ws.driver,
          schema: ws.schema,
          format,
          items: picked,
          options: { csv: { delimiter, header, nullAsEmpty, lineBreakToSpace, escapeFormulas }, structure, data },
          log: ws.log,
        },
        {
          ...api,
          execute: async (sessionId, sql) => (await api.execute(sessionId, sql)).map(plainResult),
          onCsvRows: (listener) =>
            shell.listen("export-progress", (p) => {
              const { done, total } = (p ?? {}) as { done?: unknown; total?: unknown };
              if (typeof done === "number" && typeof total === "number") listener(done, total);
            }),
        },
        show,
      );
      if (outcome === "done") {
        ws.toast(exportedNotice(picked.length));
        onClose();
      }
    } catch (e) {
      ws.toast(errorText(e), true);
    } finally {
      show(null);
    }
  }

  const check = (label: string, value: boolean, set: (v: boolean) => void) => (
    <label className="check">
      <input type="checkbox" checked={value} onChange={(ev) => set(ev.target.checked)} />
      {label}
    </label>
  );

  return (
    <Modal
      title="Export"
      width={640}
      onClose={onClose}
      className="transfer-dialog export-dialog"
      footer={
        <>
          <span className="faint transfer-progress" role="status">
            {progress ?? `${picked.length} selected`}
          </span>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={picked.length === 0 || progress !== null} onClick={() => void run()}>
            Export...
          </button>
        </>
      }
    >
      <div className="export-columns">
        <div className="export-items">
          <label className="check export-schema">
            <input type="checkbox" checked={all} onChange={(ev) => setChosen(new Set(ev.target.checked ? items.map((i) => i.name) : []))} />
            <b>{ws.schema}</b>
          </label>
          {items.map((it) => (
            <label key={(it.isView ? "v:" : "t:") + it.name} className="check export-item">
              <input type="checkbox" checked={chosen.has(it.name)} onChange={(ev) => toggle(it.name, ev.target.checked)} />
              <TableIcon />
              <span className="mono">{it.name}</span>
            </label>
          ))}
        </div>
        <div className="export-options">
          <div className="segmented" role="tablist">
            {(["csv", "json", "sql"] as const).map((f) => (
              <button key={f} type="button" role="tab" aria-selected={format === f} className={format === f ? "active" : ""} onClick={() => setFormat(f)}>
                {f.toUpperCase()}
              </button>
            ))}
          </div>
          {format === "csv" ? (
            <div className="export-fields">
              {check("Convert NULL to EMPTY", nullAsEmpty, setNullAsEmpty)}
              {check("Convert line break to space", lineBreakToSpace, setLineBreakToSpace)}
              {check("Put field names in the first row", header, setHeader)}
              {check("Escape spreadsheet formulas (=, +, -, @)", escapeFormulas, setEscapeFormulas)}
              <label className="row">
                Delimiter
                <select className="input" value={delimiter} onChange={(ev) => setDelimiter(ev.target.value)}>
                  {DELIMITER_CHOICES.map((d) => (
                    <option key={d.label} value={d.value}>
                      {d.label}
                    </option>
                  ))}
                </select>
              </label>
              {several ? <p className="faint transfer-note">One file per table, in a folder you choose.</p> : null}
            </div>
          ) : format === "json" ? (
            <p className="export-fields">Export data as JSON{several ? " (an object keyed by table name)" : ""}.</p>
          ) : (
            <div className="export-fields">
              {check("Include structure (CREATE TABLE)", structure, setStructure)}
              {check("Include data (INSERT)", data, setData)}
            </div>
          )}
        </div>
      </div>
    </Modal>
  );
}
