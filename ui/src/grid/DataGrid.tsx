// The one result grid of the workspace: a list of columns and rows of text cells, of which only the rows near
// the viewport exist as elements. It owns no data and builds no menus; the owning view gives it rows and turns
// its reports (edits, sorting clicks, right-clicks, pastes, deletions) into actions.

import {
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type Ref,
} from "react";
import { DEFAULT_MARKER, type RowState } from "../lib/edits/editBuffer";
import {
  cellDisplay,
  columnOffsets,
  contentHeight,
  DEFAULT_VIEWPORT_HEIGHT,
  dragWidth,
  estimateColumnWidths,
  fitColumnWidth,
  foreignTitle,
  HEADER_HEIGHT,
  headerTitle,
  numericColumns,
  PLACEHOLDER_ROWS,
  ROW_HEIGHT,
  rowNumberWidth,
  rowTop,
  scrollLeftToShow,
  scrollTopToShow,
  sortMark,
  visibleRange,
  type RowRange,
} from "../lib/grid/gridLayout";
import {
  canStartEditor,
  cellCopyText,
  contextSelect,
  copyText,
  editorResult,
  editorStartText,
  emptySelection,
  gridKey,
  mouseMode,
  pasteRows,
  selectAll as selectAllRows,
  selectCell,
  type CellPos,
  type GridSelection,
  type SelectionState,
} from "../lib/grid/gridSelection";
import { asRowList, rowAt, type Rows } from "../lib/grid/rowList";
import type { Cell, ColumnMeta, ForeignKeyRef, SortSpec } from "../lib/types";
import { writeClipboard } from "./clipboard";
import "./grid.css";
import { headerMeasure } from "./measureHeader";

export type { GridSelection } from "../lib/grid/gridSelection";

export interface DataGridHandle {
  focus(): void;
  /** Every row selected; the focus kept, or set to the first cell. */
  selectAll(): void;
  scrollToBottom(): void;
  scrollToTop(): void;
  /** Widths computed afresh from the data. */
  resetWidths(): void;
  selection(): GridSelection;
}

export interface DataGridProps {
  columns: readonly ColumnMeta[];
  /** Cells are text, null or the DEFAULT marker. A RowList is read only for the rows shown. */
  rows: Rows<Cell>;
  /** What Mod+C copies of several selected rows when the owner shows only some of its columns: the full rows. */
  copyRows?: Rows<Cell>;
  rowNumbers?: boolean;
  rowState?: (row: number) => RowState;
  cellEdited?: (row: number, col: number) => boolean;
  editable?: boolean;
  /** Narrows `editable` to some cells; every cell when absent. */
  canEditCell?: (row: number, col: number) => boolean;
  onEdit?: (row: number, col: number, value: string) => void;
  sorts?: readonly SortSpec[];
  onSort?: (column: string, multi: boolean) => void;
  onHeaderContextMenu?: (ev: ReactMouseEvent, column: ColumnMeta, index: number) => void;
  onPaste?: (rows: string[][], selection: GridSelection) => void;
  onQuickLook?: (row: number, col: number) => void;
  foreign?: Readonly<Record<string, ForeignKeyRef>>;
  onForeign?: (column: string, value: string) => void;
  onSelectionChange?: (selection: GridSelection) => void;
  onContextMenu?: (ev: ReactMouseEvent, row: number, col: number, selection: GridSelection) => void;
  onDeleteRows?: (rows: number[]) => void;
  /** Identifies the data set; a new value resets widths, selection and editor. */
  dataKey?: string | number;
  className?: string;
  ref?: Ref<DataGridHandle>;
}

interface Editor {
  r: number;
  c: number;
  text: string;
}

const isMod = (ev: { ctrlKey: boolean; metaKey: boolean }) => ev.ctrlKey || ev.metaKey;

/** The data cell under an event target: its row and column from the element's data attributes. */
function cellAt(target: EventTarget | null): CellPos | null {
  const el = (target as Element | null)?.closest?.(".g-cell[data-c]");
  if (!el) return null;
  const row = el.parentElement as HTMLElement | null;
  const r = Number(row?.dataset.r);
  const c = Number((el as HTMLElement).dataset.c);
  return Number.isInteger(r) && Number.isInteger(c) ? { r, c } : null;
}

export function DataGrid(props: DataGridProps) {
  const {
    columns,
    rows: rowsProp,
    copyRows,
    rowNumbers = false,
    rowState,
    cellEdited,
    editable = false,
    canEditCell,
    onEdit,
    sorts,
    onSort,
    onHeaderContextMenu,
    onPaste,
    onQuickLook,
    foreign,
    onForeign,
    onSelectionChange,
    onContextMenu,
    onDeleteRows,
    dataKey,
    className,
    ref,
  } = props;

  const scrollRef = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => asRowList(rowsProp), [rowsProp]);
  const colCount = columns.length;
  const rowCount = rows.length;

  // Widths, selection and editor belong to one data set: a new data key or column count starts them afresh.
  const resetKey = `${String(dataKey)}\u0000${colCount}`;
  const [widthState, setWidthState] = useState(() => ({ key: resetKey, widths: estimateColumnWidths(columns, rows, headerMeasure()) }));
  const [sel, setSel] = useState<SelectionState>(emptySelection);
  const [editor, setEditor] = useState<Editor | null>(null);
  let widths = widthState.widths;
  if (widthState.key !== resetKey) {
    widths = estimateColumnWidths(columns, rows, headerMeasure());
    setWidthState({ key: resetKey, widths });
    setSel(emptySelection);
    setEditor(null);
  }

  const [viewportHeight, setViewportHeight] = useState(DEFAULT_VIEWPORT_HEIGHT);
  const [range, setRange] = useState<RowRange>(() => visibleRange(0, DEFAULT_VIEWPORT_HEIGHT, rowCount));

  // The latest values for handlers that outlive a render (window listeners, the imperative handle).
  const live = useRef({ sel, rows, copyRows, columns, widths, viewportHeight, editable, rowState, editor, canEditCell });
  live.current = { sel, rows, copyRows, columns, widths, viewportHeight, editable, rowState, editor, canEditCell };

  const numeric = useMemo(() => numericColumns(columns, rows), [columns, rows]);
  const { starts, total } = useMemo(() => columnOffsets(widths), [widths]);
  const rnWidth = rowNumbers ? rowNumberWidth(rowCount) : 0;
  const fullWidth = rnWidth + total;

  const updateRange = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    const next = visibleRange(el.scrollTop, live.current.viewportHeight, live.current.rows.length);
    setRange((old) => (old.from === next.from && old.to === next.to ? old : next));
  }, []);

  // The rendered range follows the row count and the viewport as well as the scroll position.
  useLayoutEffect(updateRange, [rowCount, viewportHeight, updateRange]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const measure = () => {
      const h = el.clientHeight;
      if (h > 0) setViewportHeight(h);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const selectionChanged = useRef(onSelectionChange);
  selectionChanged.current = onSelectionChange;
  useEffect(() => {
    selectionChanged.current?.(sel.selection);
  }, [sel]);

  const scrollIntoView = useCallback((pos: CellPos) => {
    const el = scrollRef.current;
    if (!el) return;
    const { widths: w, viewportHeight: vh } = live.current;
    const top = scrollTopToShow(pos.r, el.scrollTop, vh);
    if (top !== el.scrollTop) el.scrollTop = top;
    const { starts: s } = columnOffsets(w);
    if (pos.c >= 0 && pos.c < w.length) {
      const left = scrollLeftToShow(s[pos.c], w[pos.c], el.scrollLeft, el.clientWidth, rowNumbers ? rowNumberWidth(live.current.rows.length) : 0);
      if (left !== el.scrollLeft) el.scrollLeft = left;
    }
    updateRange();
  }, [rowNumbers, updateRange]);

  const focusGrid = useCallback(() => scrollRef.current?.focus({ preventScroll: true }), []);

  const openEditor = useCallback(
    (pos: CellPos, typed?: string) => {
      const { editable: canEdit, rowState: state, rows: data, canEditCell: cellOk } = live.current;
      if (!canStartEditor(canEdit, state?.(pos.r))) return;
      if (cellOk && !cellOk(pos.r, pos.c)) return;
      if (pos.r < 0 || pos.r >= data.length) return;
      scrollIntoView(pos);
      setEditor({ r: pos.r, c: pos.c, text: editorStartText(typed, data.row(pos.r)[pos.c] ?? null) });
    },
    [scrollIntoView],
  );

  useImperativeHandle(
    ref,
    () => ({
      focus: focusGrid,
      selectAll: () => setSel((s) => selectAllRows(s, live.current.rows.length)),
      scrollToBottom: () => {
        const el = scrollRef.current;
        if (el) {
          el.scrollTop = el.scrollHeight;
          updateRange();
        }
      },
      scrollToTop: () => {
        const el = scrollRef.current;
        if (el) {
          el.scrollTop = 0;
          updateRange();
        }
      },
      resetWidths: () => setWidthState((w) => ({ ...w, widths: estimateColumnWidths(live.current.columns, live.current.rows, headerMeasure()) })),
      selection: () => live.current.sel.selection,
    }),
    [focusGrid, updateRange],
  );

  // ---- mouse ----

  const onCellMouseDown = (ev: ReactMouseEvent) => {
    if (ev.button !== 0) return;
    const pos = cellAt(ev.target);
    if (!pos) return;
    setSel((s) => selectCell(s, pos.r, pos.c, mouseMode({ shift: ev.shiftKey, mod: isMod(ev) })));
    if (ev.shiftKey) ev.preventDefault(); // no text selection while extending
  };

  const onCellDoubleClick = (ev: ReactMouseEvent) => {
    const pos = cellAt(ev.target);
    if (pos) openEditor(pos);
  };

  const onCellContextMenu = (ev: ReactMouseEvent) => {
    const pos = cellAt(ev.target);
    if (!pos) return;
    ev.preventDefault();
    const next = contextSelect(live.current.sel, pos.r, pos.c);
    if (next !== live.current.sel) setSel(next);
    focusGrid();
    onContextMenu?.(ev, pos.r, pos.c, next.selection);
  };

  const resizeEnded = useRef(false);
  const startResize = (ev: ReactMouseEvent, c: number) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    ev.stopPropagation();
    const startX = ev.clientX;
    const startWidth = live.current.widths[c];
    const body = document.body;
    body.classList.add("col-resizing");
    const move = (e: MouseEvent) => {
      const w = dragWidth(startWidth, e.clientX - startX);
      setWidthState((s) => {
        if (s.widths[c] === w) return s;
        const next = s.widths.slice();
        next[c] = w;
        return { ...s, widths: next };
      });
    };
    const up = () => {
      // A drag that ends over the header cell makes the browser click that cell; that click is not a sort.
      resizeEnded.current = true;
      setTimeout(() => (resizeEnded.current = false), 0);
      body.classList.remove("col-resizing");
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const fitColumn = (c: number) => {
    const { columns: cols, rows: data } = live.current;
    const w = fitColumnWidth(cols[c].name, data, c, headerMeasure());
    setWidthState((s) => {
      const next = s.widths.slice();
      next[c] = w;
      return { ...s, widths: next };
    });
  };

  // ---- keyboard ----

  const onKeyDown = (ev: ReactKeyboardEvent<HTMLDivElement>) => {
    if (live.current.editor || ev.target !== ev.currentTarget) return;
    const action = gridKey(
      live.current.sel,
      { key: ev.key, shift: ev.shiftKey, mod: isMod(ev), alt: ev.altKey },
      { rowCount: live.current.rows.length, colCount: live.current.columns.length, viewportHeight: live.current.viewportHeight, editable: live.current.editable },
    );
    if (!action) return;
    ev.preventDefault();
    switch (action.type) {
      case "move":
        setSel(action.state);
        scrollIntoView(action.scrollTo);
        return;
      case "selectAll":
        setSel(action.state);
        return;
      case "edit":
        openEditor(action.cell, action.text);
        return;
      case "delete":
        onDeleteRows?.(action.rows);
        return;
      case "copy": {
        const text = copyText(live.current.sel.selection, live.current.rows, live.current.copyRows);
        if (text !== null) writeClipboard(text);
        return;
      }
      case "copyCell":
        writeClipboard(cellCopyText(rowAt(live.current.rows, action.cell.r)?.[action.cell.c] ?? null));
        return;
      case "quickLook":
        onQuickLook?.(action.cell.r, action.cell.c);
        return;
    }
  };

  // Clipboard commands reach the document, not the grid: with nothing editable focused the browser aims their
  // events at the selection. The grid takes them while it holds the keyboard focus and its editor is closed
  // (text fields keep theirs). The Edit menu's Copy, Cut and Select All are the browser's own commands and arrive
  // the same way; Cut copies: the grid holds no text to take away.
  const pasteHandler = useRef(onPaste);
  pasteHandler.current = onPaste;
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const focused = () => document.activeElement === el && !live.current.editor;
    const owns = () => focused() && pasteHandler.current !== undefined;
    const beforePaste = (ev: Event) => {
      // Cancelling it tells the browser that the page handles the paste itself.
      if (owns()) ev.preventDefault();
    };
    const paste = (ev: ClipboardEvent) => {
      if (!owns()) return;
      ev.preventDefault();
      const parsed = pasteRows(ev.clipboardData?.getData("text/plain") ?? "");
      if (parsed) pasteHandler.current?.(parsed, live.current.sel.selection);
    };
    const copied = () => copyText(live.current.sel.selection, live.current.rows, live.current.copyRows);
    const beforeCopy = (ev: Event) => {
      // Cancelling it tells the browser that the page copies, so the command runs without selected text.
      if (focused() && copied() !== null) ev.preventDefault();
    };
    const copy = (ev: ClipboardEvent) => {
      const text = focused() ? copied() : null;
      if (text === null || !ev.clipboardData) return;
      ev.clipboardData.setData("text/plain", text);
      ev.preventDefault();
    };
    // Select All starts a selection of the whole document: while the grid has the focus it selects its rows.
    const selectStart = (ev: Event) => {
      if (!focused() || (ev.target !== document.body && ev.target !== document.documentElement)) return;
      ev.preventDefault();
      setSel((s) => selectAllRows(s, live.current.rows.length));
    };
    const events = [
      ["beforepaste", beforePaste],
      ["paste", paste],
      ["beforecopy", beforeCopy],
      ["beforecut", beforeCopy],
      ["copy", copy],
      ["cut", copy],
      ["selectstart", selectStart],
    ] as const;
    for (const [name, f] of events) document.addEventListener(name, f as EventListener);
    return () => {
      for (const [name, f] of events) document.removeEventListener(name, f as EventListener);
    };
  }, []);

  // ---- editor ----

  const closeEditor = useCallback(
    (text: string | null, move?: -1 | 1) => {
      const ed = live.current.editor;
      if (!ed) return;
      setEditor(null);
      if (text !== null) {
        const value = editorResult(text, rowAt(live.current.rows, ed.r)?.[ed.c] ?? null);
        if (value !== undefined) onEdit?.(ed.r, ed.c, value);
      }
      if (move) {
        const c = Math.max(0, Math.min(live.current.columns.length - 1, ed.c + move));
        setSel((s) => selectCell(s, ed.r, c, "set"));
        scrollIntoView({ r: ed.r, c });
      }
      focusGrid();
    },
    [onEdit, focusGrid, scrollIntoView],
  );

  // ---- rendering ----

  const focus = sel.selection.focus;
  const selected = useMemo(() => new Set(sel.selection.rows), [sel.selection.rows]);
  const rowEls = [];
  const rowNumberEls = [];
  if (rowCount === 0) {
    for (let i = 0; i < PLACEHOLDER_ROWS; i++) {
      rowEls.push(
        <div key={i} className={i % 2 ? "g-row g-placeholder odd" : "g-row g-placeholder"} style={{ top: rowTop(i), width: Math.max(200, fullWidth) }} />,
      );
    }
  } else {
    for (let r = range.from; r < range.to && r < rowCount; r++) {
      if (rowNumbers) {
        rowNumberEls.push(
          <div key={r} className={r % 2 ? "g-rn odd" : "g-rn"} style={{ top: (r - range.from) * ROW_HEIGHT }}>
            {r + 1}
          </div>,
        );
      }
      rowEls.push(
        <GridRow
          key={r}
          index={r}
          cells={rows.row(r)}
          widths={widths}
          numeric={numeric}
          left={rnWidth}
          width={total}
          selected={selected.has(r)}
          focusCol={focus && focus.r === r ? focus.c : -1}
          state={rowState?.(r)}
          cellEdited={cellEdited}
          columns={columns}
          foreign={foreign}
          onForeign={onForeign}
        />,
      );
    }
  }

  return (
    <div
      ref={scrollRef}
      className={className ? `grid ${className}` : "grid"}
      tabIndex={0}
      onScroll={updateRange}
      onKeyDown={onKeyDown}
      data-rows={rowCount}
    >
      <div
        className="g-content"
        style={{ height: contentHeight(rowCount === 0 ? PLACEHOLDER_ROWS : rowCount), width: Math.max(fullWidth, rowCount === 0 ? 200 : 0) }}
        onMouseDown={onCellMouseDown}
        onDoubleClick={onCellDoubleClick}
        onContextMenu={onCellContextMenu}
      >
        <div className="g-header" style={{ width: fullWidth, height: HEADER_HEIGHT }}>
          {rowNumbers ? <div className="g-hcell g-hcorner" style={{ width: rnWidth }} /> : null}
          {columns.map((col, c) => {
            const mark = sorts ? sortMark(sorts, col.name) : "";
            return (
              <div
                key={c}
                className={numeric[c] ? "g-hcell num" : "g-hcell"}
                style={{ width: widths[c] }}
                title={headerTitle(col)}
                onMouseDown={(ev) => ev.stopPropagation()}
                onClick={(ev) => {
                  if (!resizeEnded.current) onSort?.(col.name, ev.shiftKey);
                }}
                onContextMenu={(ev) => {
                  ev.preventDefault();
                  ev.stopPropagation();
                  onHeaderContextMenu?.(ev, col, c);
                }}
              >
                <span className="g-hname">{col.name}</span>
                {mark ? <span className="g-sort">{mark}</span> : null}
                <span
                  className="g-resize"
                  onMouseDown={(ev) => startResize(ev, c)}
                  onClick={(ev) => ev.stopPropagation()}
                  onDoubleClick={(ev) => {
                    ev.stopPropagation();
                    fitColumn(c);
                  }}
                />
              </div>
            );
          })}
        </div>
        {rowNumbers && rowCount > 0 && range.to > range.from ? (
          // The row numbers of the rendered rows in one column that sticks to the left edge. It spans the
          // rendered rows only: a sticky element per row would cost a layer each, and one as tall as the
          // content would be painted over its whole height.
          <div className="g-rnband" style={{ top: rowTop(range.from), width: fullWidth, height: (range.to - range.from) * ROW_HEIGHT }}>
            <div className="g-rncol" style={{ width: rnWidth }}>
              {rowNumberEls}
            </div>
          </div>
        ) : null}
        {rowEls}
        {editor ? (
          <CellInput
            key={`${editor.r}:${editor.c}`}
            text={editor.text}
            style={{ top: rowTop(editor.r), left: rnWidth + starts[editor.c], width: widths[editor.c], height: ROW_HEIGHT }}
            onDone={closeEditor}
          />
        ) : null}
      </div>
    </div>
  );
}

interface GridRowProps {
  index: number;
  cells: readonly Cell[];
  widths: readonly number[];
  numeric: readonly boolean[];
  left: number;
  width: number;
  selected: boolean;
  focusCol: number;
  state: RowState;
  cellEdited?: (row: number, col: number) => boolean;
  columns: readonly ColumnMeta[];
  foreign?: Readonly<Record<string, ForeignKeyRef>>;
  onForeign?: (column: string, value: string) => void;
}

const GridRow = memo(function GridRow(p: GridRowProps) {
  let cls = "g-row";
  if (p.index % 2 === 1) cls += " odd";
  if (p.selected) cls += " sel";
  if (p.state) cls += " " + p.state;
  const cells = [];
  for (let c = 0; c < p.widths.length; c++) {
    const value = p.cells[c] ?? null;
    const shown = cellDisplay(value);
    let cc = "g-cell";
    if (p.numeric[c]) cc += " num";
    if (c === p.focusCol) cc += " focus";
    if (p.cellEdited?.(p.index, c)) cc += " edited";
    // A pending DEFAULT has no value yet to follow.
    const ref = p.foreign && value !== null && value !== DEFAULT_MARKER ? p.foreign[p.columns[c]?.name] : undefined;
    if (ref) cc += " fk";
    cells.push(
      <div key={c} className={cc} data-c={c} style={{ width: p.widths[c] }}>
        <span className={shown.kind === "text" ? "g-text" : shown.kind === "default" ? "g-text g-default" : "g-text g-null"}>{shown.text}</span>
        {ref && value !== null ? (
          <button
            type="button"
            tabIndex={-1}
            className="g-fk"
            title={foreignTitle(ref, value)}
            onMouseDown={(ev) => ev.stopPropagation()}
            onDoubleClick={(ev) => ev.stopPropagation()}
            onClick={(ev) => {
              ev.stopPropagation();
              p.onForeign?.(p.columns[c].name, value);
            }}
          >
            →
          </button>
        ) : null}
      </div>,
    );
  }
  return (
    <div className={cls} data-r={p.index} style={{ top: rowTop(p.index), left: p.left, width: p.width }}>
      {cells}
    </div>
  );
});

/**
 * The in-place editor: a one-line box over the cell. Enter and leaving the box commit, Escape cancels, Tab and
 * Shift+Tab commit and move; its keys go no further. It reports once per opening.
 */
function CellInput({ text, style, onDone }: { text: string; style: CSSProperties; onDone: (text: string | null, move?: -1 | 1) => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const finish = (value: string | null, move?: -1 | 1) => {
    if (done.current) return;
    done.current = true;
    onDone(value, move);
  };
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus({ preventScroll: true });
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  return (
    <input
      ref={ref}
      className="g-editor"
      style={style}
      defaultValue={text}
      spellCheck={false}
      onMouseDown={(ev) => ev.stopPropagation()}
      onDoubleClick={(ev) => ev.stopPropagation()}
      onContextMenu={(ev) => ev.stopPropagation()}
      onKeyDown={(ev) => {
        ev.stopPropagation();
        if (ev.key === "Enter") {
          ev.preventDefault();
          finish(ev.currentTarget.value);
        } else if (ev.key === "Escape") {
          ev.preventDefault();
          finish(null);
        } else if (ev.key === "Tab") {
          ev.preventDefault();
          finish(ev.currentTarget.value, ev.shiftKey ? -1 : 1);
        }
      }}
      onKeyUp={(ev) => ev.stopPropagation()}
      onBlur={(ev) => finish(ev.currentTarget.value)}
    />
  );
}
