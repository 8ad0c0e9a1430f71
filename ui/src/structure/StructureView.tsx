// The structure side of a table tab: the table's columns and indexes in two grids, edited as drafts, turned
// into DDL for the session's driver, reviewed and run in order.

import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { separator, type MenuItem } from "../controls/ContextMenu";
import { PlusIcon } from "../controls/icons";
import { Modal } from "../controls/Modal";
import { backend as defaultBackend, errorText, type BackendApi } from "../frame/backend";
import { writeClipboard } from "../grid/clipboard";
import { DataGrid } from "../grid/DataGrid";
import type { GridSelection } from "../lib/grid/gridSelection";
import { rowAt } from "../lib/grid/rowList";
import { dialectOf } from "../lib/sql/dialect";
import {
  appliedNotice,
  buildStructureChanges,
  COLUMN_GRID_COLUMNS,
  columnCellEdited,
  columnDrafts,
  columnGridRows,
  EDITABLE_COLUMN_CELLS,
  EDITABLE_INDEX_CELLS,
  editColumnCell,
  editIndexCell,
  INDEX_GRID_COLUMNS,
  indexDrafts,
  indexGridRows,
  newColumnDraft,
  newIndexDraft,
  reviewNote,
  reviewTitle,
  toggleDrop,
  type ColumnDraft,
  type IndexDraft,
} from "../lib/structure/structureChanges";
import type { TableStructure } from "../lib/types";
import type { TabActions, TabHost } from "../host/contract";
import { StatementList } from "./StatementList";
import "./structure.css";

export interface StructureViewProps {
  host: TabHost;
  api?: BackendApi;
  schema: string;
  table: string;
  isView: boolean;
  /** Null while loading. */
  structure: TableStructure | null;
  onReload: () => void;
  register: (actions: TabActions) => void;
  onPending: (statements: number) => void;
  /** "⌘" or "Ctrl+". */
  mod: string;
}

export function StructureView({ host, api = defaultBackend, schema, table, isView, structure, onReload, register, onPending, mod }: StructureViewProps) {
  const [cols, setCols] = useState<readonly ColumnDraft[]>(() => (structure ? columnDrafts(structure) : []));
  const [idxs, setIdxs] = useState<readonly IndexDraft[]>(() => (structure ? indexDrafts(structure) : []));
  const [builtFrom, setBuiltFrom] = useState(structure);
  const [review, setReview] = useState(false);
  const [ddl, setDdl] = useState<{ text: string; failed: boolean } | null>(null);
  const committing = useRef(false);

  // Drafts are built afresh from every structure that arrives.
  if (builtFrom !== structure) {
    setBuiltFrom(structure);
    setCols(structure ? columnDrafts(structure) : []);
    setIdxs(structure ? indexDrafts(structure) : []);
  }

  // How the session reads a backslash in a plain string, which decides how comments are written; asked again
  // with every structure that arrives (after each commit). Until the answer comes, the server's default holds.
  const dialect = dialectOf(host.driver);
  const [settings, setSettings] = useState<{ query: string; escapes: boolean } | null>(null);
  const backslashEscapes = settings !== null && settings.query === dialect.quotingQuery ? settings.escapes : true;
  useEffect(() => {
    const query = dialect.quotingQuery;
    if (query === null || structure === null) return;
    let current = true;
    api.execute(host.sessionId, query).then(
      (results) => {
        const last = results.at(-1);
        const cell = last ? (rowAt(last.rows, 0)?.[0] ?? null) : null;
        if (current) setSettings({ query, escapes: dialect.backslashEscapes(cell) });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [api, host.sessionId, dialect, structure]);

  const statements = useMemo(
    () => buildStructureChanges(host.driver, schema, table, cols, idxs, backslashEscapes),
    [host.driver, schema, table, cols, idxs, backslashEscapes],
  );

  const pendingReport = useRef(onPending);
  pendingReport.current = onPending;
  useEffect(() => {
    pendingReport.current(statements.length);
  }, [statements.length]);
  useEffect(() => () => pendingReport.current(0), []);

  const discard = useCallback(() => {
    setCols(structure ? columnDrafts(structure) : []);
    setIdxs(structure ? indexDrafts(structure) : []);
  }, [structure]);

  const openReview = useCallback(() => {
    if (statements.length > 0) setReview(true);
  }, [statements.length]);

  useEffect(() => {
    register({ commit: openReview, preview: openReview, discard, reload: onReload });
  });

  const addColumn = () => {
    if (isView) return;
    setCols((c) => [...c, newColumnDraft(host.driver, c)]);
  };
  const addIndex = () => {
    if (isView) return;
    setIdxs((i) => [...i, newIndexDraft(table, i, cols)]);
  };

  const commit = () => {
    if (committing.current || statements.length === 0) return;
    committing.current = true;
    host.setLoading(1);
    api
      .runStatements(host.sessionId, statements, dialectOf(host.driver).transactionalDdl)
      .then(
        (ran) => {
          for (const sql of ran) host.log(sql);
          setReview(false);
          host.toast(appliedNotice(ran.length));
          onReload();
          window.dispatchEvent(new Event("tabulo:refresh-objects"));
        },
        (e: unknown) => host.toast(errorText(e), true),
      )
      .finally(() => {
        committing.current = false;
        host.setLoading(-1);
      });
  };

  const showDdl = () => {
    api.tableDdl(host.sessionId, schema, table).then(
      (text) => setDdl({ text, failed: false }),
      (e: unknown) => setDdl({ text: errorText(e), failed: true }),
    );
  };

  const colRows = useMemo(() => columnGridRows(cols), [cols]);
  const idxRows = useMemo(() => indexGridRows(idxs), [idxs]);
  const colKey = cols.map((d) => d.name).join("\u0000");
  const idxKey = idxs.map((d) => d.name).join("\u0000");

  const colMenu = (ev: ReactMouseEvent, r: number, _c: number, sel: GridSelection) => {
    const d = cols[r];
    if (!d) return;
    const rows = sel.rows.length > 0 ? sel.rows : [r];
    const items: MenuItem[] = [
      { label: "Add column", disabled: isView, onClick: addColumn },
      d.nullable
        ? { label: "Make NOT NULL", disabled: isView, onClick: () => setCols((c) => editColumnCell(c, r, "is_nullable", "no")) }
        : { label: "Allow NULL", disabled: isView, onClick: () => setCols((c) => editColumnCell(c, r, "is_nullable", "yes")) },
      { label: "Copy name", onClick: () => writeClipboard(d.name) },
      separator,
      d.dropped
        ? { label: "Restore column", disabled: isView, onClick: () => setCols((c) => toggleDrop(c, rows)) }
        : { label: "Drop column", danger: true, disabled: isView, onClick: () => setCols((c) => toggleDrop(c, rows)) },
    ];
    host.setMenu({ x: ev.clientX, y: ev.clientY, items });
  };

  const idxMenu = (ev: ReactMouseEvent, r: number, _c: number, sel: GridSelection) => {
    const d = idxs[r];
    if (!d) return;
    const rows = sel.rows.length > 0 ? sel.rows : [r];
    const items: MenuItem[] = [
      { label: "Add index", disabled: isView, onClick: addIndex },
      d.dropped
        ? { label: "Restore index", disabled: isView, onClick: () => setIdxs((i) => toggleDrop(i, rows)) }
        : { label: "Drop index", danger: true, disabled: isView, onClick: () => setIdxs((i) => toggleDrop(i, rows)) },
    ];
    host.setMenu({ x: ev.clientX, y: ev.clientY, items });
  };

  if (!structure) return <div className="tab-loading">Loading…</div>;

  return (
    <div className="structure-view">
      <div className="sv-head">
        <span className="sv-title">Columns</span>
        <span className="faint sv-hint">double-click a cell to edit · {mod}⌫ drops · {mod}S reviews &amp; applies</span>
        <span className="spacer" />
        <button type="button" className="btn small" disabled={isView} onClick={addColumn}>
          <PlusIcon /> Column
        </button>
      </div>
      <div className="sv-grid sv-columns">
        <DataGrid
          columns={COLUMN_GRID_COLUMNS}
          rows={colRows}
          dataKey={colKey}
          editable={!isView}
          canEditCell={(_r, c) => EDITABLE_COLUMN_CELLS.includes(COLUMN_GRID_COLUMNS[c].name)}
          rowState={(r) => (!cols[r]?.original ? "inserted" : cols[r].dropped ? "deleted" : undefined)}
          cellEdited={(r, c) => (cols[r] ? columnCellEdited(cols[r], COLUMN_GRID_COLUMNS[c].name) : false)}
          onEdit={(r, c, text) => setCols((d) => editColumnCell(d, r, COLUMN_GRID_COLUMNS[c].name, text))}
          onDeleteRows={(rows) => setCols((d) => toggleDrop(d, rows))}
          onContextMenu={colMenu}
        />
      </div>
      <div className="sv-head">
        <span className="sv-title">Indexes</span>
        <span className="spacer" />
        <button type="button" className="btn small" disabled={isView} onClick={addIndex}>
          <PlusIcon /> Index
        </button>
        <button type="button" className="btn small" onClick={showDdl}>
          DDL
        </button>
        <button type="button" className="btn small" disabled={statements.length === 0} onClick={discard}>
          Discard
        </button>
        <button type="button" className="btn small primary" disabled={statements.length === 0} onClick={openReview}>
          Review &amp; Commit
        </button>
      </div>
      <div className="sv-grid sv-indexes">
        <DataGrid
          columns={INDEX_GRID_COLUMNS}
          rows={idxRows}
          dataKey={idxKey}
          editable={!isView}
          canEditCell={(_r, c) => EDITABLE_INDEX_CELLS.includes(INDEX_GRID_COLUMNS[c].name)}
          rowState={(r) => (!idxs[r]?.original ? "inserted" : idxs[r].dropped ? "deleted" : undefined)}
          onEdit={(r, c, text) => setIdxs((d) => editIndexCell(d, r, INDEX_GRID_COLUMNS[c].name, text))}
          onDeleteRows={(rows) => setIdxs((d) => toggleDrop(d, rows))}
          onContextMenu={idxMenu}
        />
      </div>
      {review ? (
        <Modal
          title={reviewTitle(statements.length, table)}
          width={680}
          onClose={() => setReview(false)}
          className="review-dialog"
          footer={
            <>
              <button type="button" className="btn" onClick={() => writeClipboard(statements.join("\n"))}>
                Copy SQL
              </button>
              <span className="faint review-note">{reviewNote(host.driver)}</span>
              <span className="spacer" />
              <button type="button" className="btn" onClick={() => setReview(false)}>
                Cancel
              </button>
              <button type="button" className="btn primary" autoFocus onClick={commit}>
                Commit
              </button>
            </>
          }
        >
          <StatementList statements={statements} />
        </Modal>
      ) : null}
      {ddl ? (
        <Modal
          title={`${table} — DDL`}
          width={680}
          onClose={() => setDdl(null)}
          footer={
            <>
              <span className="spacer" />
              <button type="button" className="btn" onClick={() => writeClipboard(ddl.text)}>
                Copy
              </button>
              <button type="button" className="btn primary" autoFocus onClick={() => setDdl(null)}>
                Close
              </button>
            </>
          }
        >
          <pre className={ddl.failed ? "code-box status-error" : "code-box"}>{ddl.text}</pre>
        </Modal>
      ) : null}
    </div>
  );
}
