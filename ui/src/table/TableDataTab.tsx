// The workspace tab of one table or view: pages through its rows, sorts, filters, edits rows into pending
// changes with undo and redo, reviews and commits them; or, switched to its structure side, edits the table's
// columns and indexes.

import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { menuItems } from "../controls/ContextMenu";
import { ChevronLeftIcon, ChevronRightIcon, PlusIcon } from "../controls/icons";
import { ConfirmDialog, Modal } from "../controls/Modal";
import { backend as defaultBackend, errorText, type BackendApi } from "../frame/backend";
import { readClipboard, writeClipboard } from "../grid/clipboard";
import { DataGrid, type DataGridHandle } from "../grid/DataGrid";
import {
  appendRows,
  buildChangeList,
  DEFAULT_MARKER,
  displayRows,
  isCellEdited,
  rowState,
  setCell,
  toggleDeleteRows,
  type EditBuffer,
  type EditValue,
} from "../lib/edits/editBuffer";
import { toCsv, toJson, toMarkdown, toSqlInsert, toSqlUpdate, toTsv } from "../lib/formats/rowFormats";
import { cellCopyText, type GridSelection } from "../lib/grid/gridSelection";
import { asRowList, projectRows, rowAt } from "../lib/grid/rowList";
import { isMac, modKeyLabel } from "../lib/settings/settingsStore";
import {
  addFilterRowAfter,
  addSort,
  applyFilters,
  applyPaste,
  canNext,
  canPrev,
  clearFilters,
  closeFilterBar,
  columnValuesText,
  commitDecision,
  committedNotice,
  copyMenuText,
  createIdCounter,
  duplicateRows,
  exportedNotice,
  exportFileName,
  filterButtonLabel,
  filterWithColumn,
  initialFilterState,
  newFilterRow,
  nextOffset,
  PAGE_SIZES,
  pastedNotice,
  pendingStatus,
  prevOffset,
  quickFilter,
  RAW_COLUMN,
  removeFilterRow,
  reviewTitle,
  rowsForText,
  rowsStatus,
  sortClick,
  sortOnly,
  splitPlain,
  structureStatus,
  toggleFilterBar,
  updateFilterRow,
  visibleColumnIndexes,
  type FilterState,
} from "../lib/tableData/tableData";
import { cellMenu as tableCellMenu, headerMenu as tableHeaderMenu, type CellOp, type HeaderOp, type RowsFormat } from "../lib/tableData/menus";
import { canCommit, canEdit, edits as tabEdits, pending as tabPending } from "../lib/tableData/tabState";
import type { Cell, ColumnMeta, Filter, ForeignKeyRef, SortSpec } from "../lib/types";
import { useSettings } from "../settings/store";
import { StatementList } from "../structure/StatementList";
import { StructureView } from "../structure/StructureView";
import { QuickLookEditor } from "../inspect/QuickLookEditor";
import { ColumnChooser } from "./ColumnChooser";
import { FilterBar } from "./FilterBar";
import type { RowDetails, TabActions, TabHost } from "../host/contract";
import { useFlushTyping, useTableData, useTableInfo } from "./useTableData";
import "./table.css";

export interface TableDataTabProps {
  host: TabHost;
  api?: BackendApi;
  schema: string;
  table: string;
  isView: boolean;
  /** This is the current tab. */
  active: boolean;
  initialFilters?: readonly Filter[];
  initialView?: "data" | "structure";
  onDetails: (details: RowDetails | null) => void;
  register: (actions: TabActions) => void;
  onPending: (count: number) => void;
  onExport: (tables: string[]) => void;
  onImportCsv: (table: string) => void;
}

/** Filter row ids come from one counter shared by every tab of the page. */
const nextFilterId = createIdCounter();

const NO_COLUMNS: ColumnMeta[] = [];
const NO_ROWS = asRowList<Cell>([]);
const emptySelection: GridSelection = { rows: [], focus: null };
const noDefault = (v: EditValue): Cell => (v === DEFAULT_MARKER ? null : v);

export function TableDataTab(props: TableDataTabProps) {
  const { host, api = defaultBackend, schema, table, isView, active, onDetails, register, onPending, onExport, onImportCsv } = props;
  const settings = useSettings();
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent;
  const mod = modKeyLabel(ua);

  // The rules of loading, editing, reviewing and committing live in the state machine; what stays here is what
  // only the screen has (the side shown, hidden columns, the selection, the quick-look editor).
  const [tab, dispatch, current] = useTableData({
    api,
    host,
    init: () => ({
      schema,
      table,
      readOnly: isView,
      pageSize: settings.pageSize,
      filters: initialFilterState(props.initialFilters as Filter[] | undefined, nextFilterId),
    }),
  });
  const { page, structure, error, generation, offset, pageSize, sorts, filters } = tab;
  const edits = tabEdits(tab);
  const [info, forgetInfo] = useTableInfo(api, host, schema, table, active);
  const [view, setView] = useState<"data" | "structure">(props.initialView ?? "data");
  const [selection, setSelection] = useState<GridSelection>(emptySelection);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const review = tab.review?.statements ?? null;
  const closeReview = () => dispatch({ type: "reviewClosed" });
  // The cell under the quick-look editor, on the page (generation) it was opened on: a reload closes it, so
  // Update never writes into whatever row now has the same number.
  const [quickLook, setQuickLookAt] = useState<{ r: number; c: number; generation: number } | null>(null);
  const setQuickLook = (cell: { r: number; c: number } | null) => setQuickLookAt(cell ? { ...cell, generation } : null);
  const [structurePending, setStructurePending] = useState(0);

  const gridRef = useRef<DataGridHandle>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const structureActions = useRef<TabActions>({});
  const scrollToBottom = useRef(false);
  const flushTyping = useFlushTyping(rootRef);

  const reload = useCallback(() => dispatch({ type: "reload" }), [dispatch]);
  const update = useCallback((f: (b: EditBuffer) => EditBuffer) => dispatch({ type: "edit", f }), [dispatch]);

  const hostRef = useRef(host);
  hostRef.current = host;
  const reloadStructure = useCallback(() => {
    const h = hostRef.current;
    api.tableStructure(h.sessionId, schema, table).then(
      (s) => {
        dispatch({ type: "structureLoaded", seq: null, structure: s });
        forgetInfo();
      },
      (e: unknown) => h.toast(errorText(e), true),
    );
  }, [api, schema, table, dispatch, forgetInfo]);

  useEffect(() => {
    const changed = (ev: Event) => {
      if ((ev as CustomEvent).detail === table) reload();
    };
    window.addEventListener("tabulo:table-changed", changed);
    return () => window.removeEventListener("tabulo:table-changed", changed);
  }, [table, reload]);

  // ---- derived ----

  const columns = page?.data.result.columns ?? NO_COLUMNS;
  // The page's rows are read one at a time (a fetched page keeps them packed); nothing here copies them all.
  const pageRows = page?.data.result.rows;
  const loaded = useMemo(() => (pageRows ? asRowList(pageRows) : NO_ROWS), [pageRows]);
  const loadedCount = loaded.length;
  const display = useMemo(() => displayRows(loaded, columns, edits), [loaded, columns, edits]);
  const names = useMemo(() => columns.map((c) => c.name), [columns]);
  const visible = useMemo(() => visibleColumnIndexes(names, hidden), [names, hidden]);
  const allShown = visible.length === names.length;
  const gridColumns = useMemo(() => (allShown ? columns : visible.map((i) => columns[i])), [allShown, columns, visible]);
  const gridRows = useMemo(() => (allShown ? display : projectRows(display, visible)), [allShown, display, visible]);
  const primaryKey = structure?.primaryKey ?? [];
  const foreign = useMemo(() => {
    const map: Record<string, ForeignKeyRef> = {};
    for (const c of structure?.columns ?? []) if (c.foreign && !(c.name in map)) map[c.name] = c.foreign;
    return map;
  }, [structure]);
  const editable = canEdit(tab);
  const pending = tabPending(tab);

  const gridRowState = useCallback((r: number) => rowState(edits, r, loadedCount), [edits, loadedCount]);
  const gridCellEdited = useCallback(
    (r: number, c: number) => isCellEdited(edits, r, loadedCount, names[visible[c]]),
    [edits, loadedCount, names, visible],
  );

  // ---- editing ----

  /** One cell edit of a display row; `col` is a page column. */
  const editCell = useCallback(
    (r: number, col: number, value: EditValue) => {
      if (!editable || col < 0 || col >= names.length) return;
      update((b) => setCell(b, r, loadedCount, names[col], value, r < loadedCount ? (rowAt(loaded, r)?.[col] ?? null) : null));
    },
    [editable, names, loadedCount, loaded, update],
  );

  const currentSelection = () => gridRef.current?.selection() ?? selection;

  const insertRow = () => {
    setView("data");
    if (!editable) return;
    update((b) => appendRows(b, [new Map()]));
    scrollToBottom.current = true;
  };

  const duplicate = () => {
    if (!editable || view !== "data") return;
    const rows = currentSelection().rows;
    if (rows.length === 0) return;
    update((b) => duplicateRows(b, display, rows, names, primaryKey));
    scrollToBottom.current = true;
  };

  const deleteRows = (rows: number[]) => {
    if (!editable || rows.length === 0) return;
    update((b) => toggleDeleteRows(b, rows, loadedCount));
  };

  const paste = (pasted: string[][], focus: { r: number; c: number } | null) => {
    if (!editable || pasted.length === 0) return;
    update((b) => applyPaste(b, pasted, { columns: names, visible, loadedRows: loaded, displayCount: display.length, focus }));
    host.toast(pastedNotice(pasted.length, mod));
  };

  const setValue = (rows: readonly number[], col: number, value: EditValue) => {
    for (const r of rows) editCell(r, col, value);
  };

  // A page of another query (another offset, sort, filter or size) starts at its top; a reload of the same
  // query keeps the place the user was looking at.
  useEffect(() => {
    gridRef.current?.scrollToTop();
  }, [tab.newQueries]);
  useEffect(() => {
    if (scrollToBottom.current && gridRef.current) {
      scrollToBottom.current = false;
      gridRef.current.scrollToBottom();
    }
  });

  // ---- commit ----

  const changeList = () => buildChangeList(schema, table, columns, loaded, primaryKey, edits);

  /** The change records of the pending edits; null (with the reason shown) when they cannot be made. */
  const pendingChanges = () => {
    try {
      return changeList();
    } catch (e) {
      host.toast(errorText(e), true);
      return null;
    }
  };

  /** Opens the review with the statements the core makes of `changes`. */
  const openReview = (changes: NonNullable<ReturnType<typeof pendingChanges>>) => {
    const from = edits;
    api.previewChanges(host.sessionId, changes).then(
      (statements) => dispatch({ type: "reviewOpened", statements, edits: from }),
      (e: unknown) => host.toast(errorText(e), true),
    );
  };

  const commit = (fromReview = false) => {
    if (flushTyping(() => commitRef.current(fromReview))) return;
    const decision = commitDecision({ view, pending, hasPrimaryKey: primaryKey.length > 0, safeMode: host.safeMode, fromReview });
    if (decision === "structure") {
      structureActions.current.commit?.();
      return;
    }
    if (decision === "nothing" || !canCommit(current())) return;
    const changes = pendingChanges();
    if (!changes) return;
    const h = host;
    if (decision === "preview") {
      openReview(changes);
      return;
    }
    // One apply at a time, and no edits while it runs: the reload that follows it empties the edit list.
    dispatch({ type: "applyStarted" });
    h.setLoading(1);
    api
      .applyChanges(h.sessionId, changes)
      .then(
        (ran) => {
          for (const sql of ran) h.log(sql);
          // Inside a transaction the user began, the changes wait for its COMMIT.
          h.toast(committedNotice(ran.length, hostRef.current.inTransaction));
          dispatch({ type: "applied" });
        },
        (e: unknown) => {
          h.toast(errorText(e), true);
          dispatch({ type: "applyFailed" });
        },
      )
      .finally(() => h.setLoading(-1));
  };

  const preview = () => {
    if (flushTyping(() => previewRef.current())) return;
    if (view === "structure") {
      structureActions.current.preview?.();
      return;
    }
    if (pending === 0) return;
    const changes = pendingChanges();
    if (changes) openReview(changes);
  };

  const commitRef = useRef(commit);
  commitRef.current = commit;
  const previewRef = useRef(preview);
  previewRef.current = preview;

  const discard = () => {
    if (view === "structure") structureActions.current.discard?.();
    else dispatch({ type: "discard" });
  };

  // ---- filters, sorting and paging (each asks first when it would drop pending edits) ----

  const changeFilters = (f: (s: FilterState) => FilterState) => dispatch({ type: "filters", filters: f(current().filters) });
  const toggleFilters = () => {
    setView("data");
    changeFilters((s) => toggleFilterBar(s, names[0], nextFilterId));
  };
  const sortBy = (next: SortSpec[], keepOffset = false) => dispatch({ type: "sort", sorts: next, keepOffset });

  // ---- export ----

  const exportPage = () => {
    const h = host;
    api
      .pickPath("save", { defaultName: exportFileName(table), filterName: "CSV", extensions: ["csv"] })
      .then(async (path) => {
        if (path === null) return;
        const text = toCsv(columns, rowsForText(display), { delimiter: settings.csvDelimiter, escapeFormulas: true });
        await api.writeTextFile(path, text);
        h.toast(exportedNotice(display.length));
      })
      .catch((e: unknown) => h.toast(errorText(e), true));
  };

  // ---- reports to the workspace ----

  useEffect(() => {
    register({
      reload: () => (view === "structure" ? structureActions.current.reload?.() : reload()),
      commit: () => commit(false),
      discard,
      preview,
      toggleFilters,
      insertRow,
      duplicate,
      undo: () => view === "data" && dispatch({ type: "undo" }),
      redo: () => view === "data" && dispatch({ type: "redo" }),
      showData: () => setView("data"),
      showStructure: () => setView("structure"),
    });
  });

  const pendingReport = useRef(onPending);
  pendingReport.current = onPending;
  const totalPending = pending + (view === "structure" ? structurePending : 0);
  useEffect(() => {
    pendingReport.current(totalPending);
  }, [totalPending]);

  const detailsReport = useRef(onDetails);
  detailsReport.current = onDetails;
  const focusRow = selection.focus?.r ?? -1;
  useEffect(() => {
    if (!active) return;
    if (view === "data" && focusRow >= 0 && focusRow < display.length) {
      const r = focusRow;
      detailsReport.current({
        columns: columns.slice(),
        row: display.row(r).slice(),
        editable: editable && rowState(edits, r, loadedCount) !== "deleted",
        selectedCount: selection.rows.length,
        onChange: (c, v) => editCell(r, c, v),
      });
    } else {
      detailsReport.current({ columns: columns.slice(), row: null, editable: false, info: info ?? undefined });
    }
  }, [active, view, focusRow, display, columns, info, selection.rows.length, editable, edits, loadedCount, editCell]);

  // ---- menus (the entries are tables in lib/tableData/menus.ts; here each operation is carried out) ----

  const cellMenu = (ev: ReactMouseEvent, r: number, gridCol: number, sel: GridSelection) => {
    const col = visible[gridCol];
    if (col === undefined || r >= display.length) return;
    const name = names[col];
    const clicked = noDefault(display.row(r)[col] ?? null);
    const selRows = sel.rows.filter((i) => i < display.length);
    // The texts are made when an entry is chosen, not each time the menu opens over a large selection.
    const picked = () => rowsForText(selRows.map((i) => display.row(i)));
    const rowsText: Record<RowsFormat, () => string> = {
      csv: () => toCsv(columns, picked(), { delimiter: settings.csvDelimiter }),
      tsv: () => toTsv(picked()),
      json: () => toJson(columns, picked()),
      markdown: () => toMarkdown(columns, picked()),
      insert: () => toSqlInsert(host.driver, table, columns, picked()),
      update: () => toSqlUpdate(host.driver, table, columns, picked(), primaryKey),
    };
    const focus = sel.focus;
    const run = (o: CellOp) => {
      switch (o.op) {
        case "quickLook":
          return setQuickLook({ r, c: col });
        case "refresh":
          return reload();
        case "paste":
          return void readClipboard().then((text) => {
            const rows = text === null ? null : splitPlain(text);
            if (rows) paste(rows, focus);
          });
        case "addRow":
          return insertRow();
        case "duplicate":
          return duplicate();
        case "setValue":
          return setValue(selRows, col, o.value);
        case "copy":
          return writeClipboard(copyMenuText(display, selRows, clicked));
        case "copyCell":
          return writeClipboard(cellCopyText(clicked));
        case "copyColumn":
          return writeClipboard(columnValuesText(display, col));
        case "copyRows":
          return writeClipboard(rowsText[o.format]());
        case "quickFilter":
          return changeFilters(() => quickFilter(nextFilterId(), name, clicked, o.filterOp));
        case "importCsv":
          return onImportCsv(table);
        case "exportPage":
          return exportPage();
        case "delete":
          return deleteRows(selRows);
      }
    };
    const entries = tableCellMenu({ mod, editable, isView, selected: selRows.length, column: name, value: clicked });
    host.setMenu({ x: ev.clientX, y: ev.clientY, items: menuItems(entries, run) });
  };

  const headerMenu = (ev: ReactMouseEvent, column: ColumnMeta) => {
    const c = column.name;
    const run = (o: HeaderOp) => {
      switch (o.op) {
        case "copyName":
          return writeClipboard(c);
        case "filterWith":
          return changeFilters((s) => filterWithColumn(s, newFilterRow(nextFilterId(), c)));
        case "hide":
          return setHidden(new Set([...hidden, c]));
        case "resetColumns":
          setHidden(new Set());
          return gridRef.current?.resetWidths();
        case "sortOnly":
          return sortBy(sortOnly(c, o.desc));
        case "addSort":
          return sortBy(addSort(sorts, c, o.desc), true);
        case "removeSort":
          return sortBy([], true);
      }
    };
    const items = menuItems(tableHeaderMenu({ column: c, sorted: sorts.length > 0 }), run);
    host.setMenu({ x: ev.clientX, y: ev.clientY, items });
  };

  // ---- rendering ----

  const quickCell =
    quickLook && quickLook.generation === generation && quickLook.r < display.length && quickLook.c < columns.length ? quickLook : null;
  const switchHint = isMac(ua) ? "⌃⌘" : "Ctrl+Alt+";
  const status =
    view === "data"
      ? rowsStatus(page ? { offset: page.offset, loaded: loadedCount, total: page.data.total, estimated: page.data.estimated } : null, selection.rows.length)
      : structureStatus(0, mod, structure ? { columns: structure.columns.length, indexes: structure.indexes.length } : null);
  const pendingText = pendingStatus(view === "data" ? pending : structurePending, mod);
  const total = page?.data.total ?? 0;
  const pageSizes: number[] = (PAGE_SIZES as readonly number[]).includes(pageSize) ? [...PAGE_SIZES] : [...PAGE_SIZES, pageSize].sort((a, b) => a - b);

  return (
    <div className="table-tab" ref={rootRef}>
      {view === "data" ? (
        <>
          {filters.shown ? (
            <FilterBar
              rows={filters.draft}
              columns={names}
              mod={mod}
              onChange={(id, change) => changeFilters((s) => updateFilterRow(s, id, change))}
              onApply={() => changeFilters(applyFilters)}
              onRemove={(id) => changeFilters((s) => removeFilterRow(s, id))}
              onAdd={(id) => changeFilters((s) => addFilterRowAfter(s, id, newFilterRow(nextFilterId(), names[0] ?? RAW_COLUMN)))}
              onClear={() => changeFilters(clearFilters)}
              onClose={() => changeFilters(closeFilterBar)}
            />
          ) : null}
          <div className="table-body">
            {error !== null ? (
              <div className="tab-error">{error}</div>
            ) : (
              <DataGrid
                ref={gridRef}
                columns={gridColumns}
                rows={gridRows}
                copyRows={allShown ? undefined : display}
                rowNumbers
                dataKey={generation}
                editable={editable}
                rowState={gridRowState}
                cellEdited={gridCellEdited}
                onEdit={(r, c, value) => editCell(r, visible[c], value)}
                sorts={sorts}
                onSort={(c, multi) => sortBy(sortClick(sorts, c, multi))}
                onHeaderContextMenu={headerMenu}
                onPaste={(rows, sel) => paste(rows, sel.focus)}
                onQuickLook={(r, c) => setQuickLook({ r, c: visible[c] })}
                foreign={foreign}
                onForeign={(c, value) => {
                  const ref = foreign[c];
                  if (ref) host.openTable(ref.schema, ref.table, { newTab: true, filters: [{ column: ref.column, op: "=", value }] });
                }}
                onSelectionChange={setSelection}
                onContextMenu={cellMenu}
                onDeleteRows={deleteRows}
              />
            )}
          </div>
        </>
      ) : (
        <div className="table-body">
          {structure === null && error !== null ? (
            <div className="tab-error">{error}</div>
          ) : (
            <StructureView
              host={host}
              api={api}
              schema={schema}
              table={table}
              isView={isView}
              structure={structure}
              onReload={reloadStructure}
              register={(a) => (structureActions.current = a)}
              onPending={setStructurePending}
              mod={mod}
            />
          )}
        </div>
      )}
      <div className="table-bar">
        <div className="segmented">
          <button type="button" className={view === "data" ? "active" : ""} title={`Data (${switchHint}[)`} onClick={() => setView("data")}>
            Data
          </button>
          <button
            type="button"
            className={view === "structure" ? "active" : ""}
            title={`Structure (${switchHint}])`}
            onClick={() => setView("structure")}
          >
            Structure
          </button>
        </div>
        {view === "data" ? (
          <button type="button" className="btn small" title={`Insert row (${mod}I)`} disabled={!editable} onClick={insertRow}>
            <PlusIcon /> Row
          </button>
        ) : null}
        <span className="table-status">
          {pendingText ? <span className="pending">{pendingText}</span> : null}
          {status}
        </span>
        <span className="spacer" />
        {view === "data" ? (
          <>
            <button type="button" className={filters.shown ? "btn small on" : "btn small"} title={`Filters (${mod}F)`} onClick={toggleFilters}>
              {filterButtonLabel(filters.applied)}
            </button>
            <ColumnChooser columns={names} hidden={hidden} onChange={setHidden} />
            <div className="pager">
              <button
                type="button"
                className="btn small icon"
                title="Previous page"
                disabled={!canPrev(offset)}
                onClick={() => dispatch({ type: "page", offset: prevOffset(offset, pageSize) })}
              >
                <ChevronLeftIcon />
              </button>
              <select
                className="input page-size"
                title="Rows per page"
                value={pageSize}
                onChange={(ev) => dispatch({ type: "pageSize", pageSize: Number(ev.target.value) })}
              >
                {pageSizes.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="btn small icon"
                title="Next page"
                disabled={!canNext(offset, pageSize, total)}
                onClick={() => dispatch({ type: "page", offset: nextOffset(offset, pageSize) })}
              >
                <ChevronRightIcon />
              </button>
            </div>
          </>
        ) : (
          <button type="button" className="btn small" onClick={() => onExport([table])}>
            Export...
          </button>
        )}
      </div>
      {review ? (
        <Modal
          title={reviewTitle(host.safeMode, primaryKey.length > 0)}
          width={640}
          onClose={() => closeReview()}
          className="review-dialog"
          footer={
            <>
              <button type="button" className="btn" onClick={() => writeClipboard(review.join("\n"))}>
                Copy SQL
              </button>
              <span className="spacer" />
              <button
                type="button"
                className="btn"
                onClick={() => dispatch({ type: "discard" })}
              >
                Discard
              </button>
              <button type="button" className="btn" onClick={() => closeReview()}>
                Cancel
              </button>
              <button type="button" className="btn primary" autoFocus={!host.safeMode} onClick={() => commit(true)}>
                Commit
              </button>
            </>
          }
        >
          <StatementList statements={review} />
        </Modal>
      ) : null}
      {tab.ask ? (
        <ConfirmDialog
          title="Discard uncommitted changes?"
          width={400}
          action="Discard & Reload"
          focus="cancel"
          onCancel={() => dispatch({ type: "discardCancelled" })}
          onConfirm={() => dispatch({ type: "discardConfirmed" })}
        >
          <p className="centered">This tab has changes that haven’t been committed.</p>
        </ConfirmDialog>
      ) : null}
      {quickCell ? (
        <QuickLookEditor
          column={columns[quickCell.c]}
          value={noDefault(rowAt(display, quickCell.r)?.[quickCell.c] ?? null)}
          editable={editable && rowState(edits, quickCell.r, loadedCount) !== "deleted"}
          onSave={(value) => editCell(quickCell.r, quickCell.c, value)}
          onClose={() => setQuickLook(null)}
          mod={mod}
        />
      ) : null}
    </div>
  );
}
