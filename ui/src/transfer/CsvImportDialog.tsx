import { useEffect, useMemo, useRef, useState } from "react";
import { Modal } from "../controls/Modal";
import { errorText } from "../frame/backend";
import { shell } from "../frame/shell";
import { guessDelimiter } from "../lib/formats/rowFormats";
import { dialectOf } from "../lib/sql/dialect";
import {
  autoMapping,
  canImport,
  dataRows,
  fileColumns,
  importFailedNotice,
  importedConsoleLine,
  importedNotice,
  importProgressText,
  keepsRowsNote,
  mappedColumns,
  mappedIndex,
  previewOf,
  previewText,
  rollsBack,
  rowsInFileText,
  SAMPLE_BYTES,
  withChoice,
  type TextSample,
} from "../lib/transfer/csvImport";
import { DELIMITER_CHOICES } from "../lib/transfer/exportRules";
import type { TableStructure } from "../lib/types";
import { useBackend, useWorkspace } from "../host/context";
import "./transfer.css";

export interface CsvImportDialogProps {
  /** The table to import into; none: the schema's first table. */
  table: string | null;
  onClose: () => void;
}

interface LoadedFile {
  path: string;
  sample: TextSample;
}

// Maps the columns of a delimited text file onto one table's columns and has the core import it: the core
// reads the file itself and loads every row in one transaction (COPY on PostgreSQL, multi-row INSERTs on
// MySQL), so either every row is imported or none. The dialog reads only the file's start, for the preview.
export function CsvImportDialog({ table, onClose }: CsvImportDialogProps) {
  const ws = useWorkspace();
  const api = useBackend();
  const [target, setTarget] = useState(table ?? ws.objects.tables[0] ?? "");
  const [structure, setStructure] = useState<TableStructure | null>(null);
  const [file, setFile] = useState<LoadedFile | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [delimiter, setDelimiter] = useState(",");
  const [header, setHeader] = useState(true);
  const [emptyAsNull, setEmptyAsNull] = useState(true);
  // Hand choices, kept only while the automatic mapping they were made over is the current one.
  const [hand, setHand] = useState<{ over: Record<string, number>; mapping: Record<string, number> } | null>(null);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  // The target's engine when it cannot roll a failed import back (MySQL MyISAM, Aria, …).
  const [keepsRows, setKeepsRows] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  useEffect(() => {
    let live = true;
    setStructure(null);
    setKeepsRows(null);
    if (target === "") return;
    api.tableStructure(ws.sessionId, ws.schema, target).then(
      (s) => {
        if (live) setStructure(s);
      },
      () => {},
    );
    if (dialectOf(ws.driver).tableEngines) {
      api.tableInfo(ws.sessionId, ws.schema, target).then(
        (info) => {
          const engine = info.find(([label]) => label === "engine")?.[1] ?? null;
          if (live && engine !== null && !rollsBack(engine)) setKeepsRows(engine);
        },
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, [api, ws.sessionId, ws.schema, ws.driver, target]);

  const preview = useMemo(() => (file ? previewOf(file.sample, delimiter, header) : null), [file, delimiter, header]);
  const rows = useMemo(() => preview?.rows ?? [], [preview]);
  const fileCols = useMemo(() => fileColumns(rows, header), [rows, header]);
  const data = useMemo(() => dataRows(rows, header), [rows, header]);
  const tableCols = useMemo(() => structure?.columns.map((c) => c.name) ?? [], [structure]);

  // Any change of structure, file, header or delimiter starts the mapping over; hand choices go with it.
  const automatic = useMemo(
    () => (structure ? autoMapping(tableCols, fileCols, header) : (Object.create(null) as Record<string, number>)),
    [structure, tableCols, fileCols, header],
  );
  const mapping = hand && hand.over === automatic ? hand.mapping : automatic;

  const mapped = mappedColumns(tableCols, mapping);

  async function chooseFile() {
    let path: string | null;
    try {
      path = await api.pickPath("open", { filterName: "CSV", extensions: ["csv", "tsv", "txt"] });
    } catch {
      return;
    }
    if (path === null) return;
    try {
      const sample = await api.readTextSample(path, SAMPLE_BYTES);
      if (!mounted.current) return;
      setFile({ path, sample });
      setDelimiter(guessDelimiter(previewText(sample)));
      setReadError(null);
    } catch (e) {
      if (mounted.current) setReadError(errorText(e));
    }
  }

  // The core reports the rows sent so far; they count for nothing until the one transaction commits.
  useEffect(() => {
    if (!importing) return;
    return shell.listen("import-progress", (p) => {
      const { done, total } = (p ?? {}) as { done?: unknown; total?: unknown };
      if (typeof done === "number" && typeof total === "number") setProgress({ done, total });
    });
  }, [importing]);

  const fault = preview?.error ?? null;

  async function runImport() {
    if (!file || !canImport(importing, data.length, mapped.length, fault)) return;
    setProgress(null);
    setImporting(true);
    try {
      const count = await api.importCsv(ws.sessionId, file.path, ws.schema, target, { delimiter, header, emptyAsNull }, mapped);
      ws.log(importedConsoleLine(count, target, file.path));
      ws.toast(importedNotice(count, target, ws.inTransaction));
      window.dispatchEvent(new CustomEvent("tabulo:table-changed", { detail: target }));
      onClose();
    } catch (e) {
      ws.toast(importFailedNotice(errorText(e), keepsRows === null), true);
      // Rows a table without transactions kept are in it now.
      if (keepsRows !== null) window.dispatchEvent(new CustomEvent("tabulo:table-changed", { detail: target }));
    } finally {
      if (mounted.current) setImporting(false);
    }
  }

  const sample = data[0];
  return (
    <Modal
      title="Import from CSV"
      width={700}
      onClose={onClose}
      className="transfer-dialog csv-import-dialog"
      footer={
        <>
          <span className="faint transfer-progress" role="status">
            {importing ? importProgressText(progress, preview?.rowsInFile ?? 0, keepsRows === null) : rowsInFileText(preview?.rowsInFile ?? 0, preview?.complete)}
          </span>
          <span className="spacer" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn primary" disabled={!canImport(importing, data.length, mapped.length, fault)} onClick={() => void runImport()}>
            {importing ? "Importing…" : "Import"}
          </button>
        </>
      }
    >
      <div className="form-grid">
        <span className="label">File</span>
        <div className="row transfer-file">
          <button type="button" className="btn" disabled={importing} onClick={() => void chooseFile()}>
            Choose file…
          </button>
          <span className={file ? "mono transfer-path" : "faint"}>{file ? file.path : "no file selected"}</span>
        </div>
        {readError ?? fault ? (
          <p className="transfer-error" role="alert">
            {readError ?? fault}
          </p>
        ) : null}
        <label htmlFor="csv-import-table">Into table</label>
        <select id="csv-import-table" className="input mono" value={target} disabled={importing} onChange={(ev) => setTarget(ev.target.value)}>
          {ws.objects.tables.map((t) => (
            <option key={t} value={t}>
              {t}
            </option>
          ))}
          {target !== "" && !ws.objects.tables.includes(target) ? <option value={target}>{target}</option> : null}
        </select>
        <span className="label">Options</span>
        <div className="row transfer-options">
          <select className="input" aria-label="Delimiter" value={delimiter} disabled={importing} onChange={(ev) => setDelimiter(ev.target.value)}>
            {DELIMITER_CHOICES.map((d) => (
              <option key={d.label} value={d.value}>
                {d.label}
              </option>
            ))}
          </select>
          <label className="check">
            <input type="checkbox" checked={header} disabled={importing} onChange={(ev) => setHeader(ev.target.checked)} /> First row is header
          </label>
          <label className="check">
            <input type="checkbox" checked={emptyAsNull} disabled={importing} onChange={(ev) => setEmptyAsNull(ev.target.checked)} /> Empty as NULL
          </label>
        </div>
      </div>
      {keepsRows !== null ? <p className="faint transfer-note">{keepsRowsNote(keepsRows)}</p> : null}
      {structure && rows.length > 0 ? (
        <div className="csv-mapping">
          <span className="faint">Table column</span>
          <span className="faint">From file column</span>
          <span className="faint">Sample</span>
          {structure.columns.map((c) => {
            const at = mappedIndex(mapping, c.name);
            return (
              <div key={c.name} className="csv-mapping-line">
                <span className="mono">
                  {c.name} <span className="faint">{c.dataType}</span>
                </span>
                <select
                  className="input mono"
                  aria-label={`From file column for ${c.name}`}
                  value={at}
                  disabled={importing}
                  onChange={(ev) => setHand({ over: automatic, mapping: withChoice(mapping, c.name, Number(ev.target.value)) })}
                >
                  <option value={-1}>— skip (use default) —</option>
                  {fileCols.map((name, i) => (
                    <option key={i} value={i}>
                      {name}
                    </option>
                  ))}
                </select>
                <span className="mono faint csv-sample">{at >= 0 ? (sample?.[at] ?? "") : ""}</span>
              </div>
            );
          })}
        </div>
      ) : null}
    </Modal>
  );
}
