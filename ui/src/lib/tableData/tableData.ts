// Rules of the table data tab that need no browser: filter rows and the filter bar, the page query, sorting by
// header clicks, paging, the status texts, quick filters, pasting and duplicating rows into the edit buffer,
// the commit decision and the texts of the review and notices.
//
//   FILTER_OPERATORS, RAW_COLUMN, operatorInfo(op), valuePlaceholder(row), createIdCounter()
//   newFilterRow(id, column, op?, value?)
//   FilterState; filtersShown/initialFilterState(rows), applyFilters, toggleFilterBar, closeFilterBar,
//     removeFilterRow, addFilterRowAfter, clearFilters, filterWithColumn, quickFilter(id, column, value, op),
//     filterButtonLabel
//     (every change of `applied` means: offset 0 and load the page again)
//   buildTableQuery(…) → TableQuery
//   sortClick(sorts, column, shift), sortOnly, addSort, quickFilterEntries(column, value)
//   prevOffset, nextOffset, canNext, formatCount, pendingStatus, rowsStatus, structureStatus
//   commitDecision(…), reviewTitle(safeMode, hasPrimaryKey), notices
//   applyPaste(buf, …), splitPlain(text), duplicateRows(buf, …), columnValuesText, copyMenuText, rowsForText,
//   exportFileName
//   hideAll(columns), visibleColumnIndexes(columns, hidden)

import { appendRows, DEFAULT_MARKER, setCell, type EditBuffer, type EditValue } from "../edits/editBuffer";
import { toTsv } from "../formats/rowFormats";
import { mapRows, rowAt, type Rows } from "../grid/rowList";
import type { Cell, Filter, SortSpec, TableQuery } from "../types";
import { SAVED_IN_TRANSACTION } from "../workspace/transaction";

export const RAW_COLUMN = "__raw__";
export const RAW_PLACEHOLDER = "e.g. id > 10 AND status = 'paid'";

export interface OperatorInfo {
  op: string;
  /** Placeholder of the value field; null when the field is disabled. */
  placeholder: string | null;
}

export const FILTER_OPERATORS: readonly OperatorInfo[] = [
  { op: "=", placeholder: "EMPTY" },
  { op: "<>", placeholder: "EMPTY" },
  { op: "<", placeholder: "EMPTY" },
  { op: ">", placeholder: "EMPTY" },
  { op: "<=", placeholder: "EMPTY" },
  { op: ">=", placeholder: "EMPTY" },
  { op: "IN", placeholder: "a, b, c" },
  { op: "NOT IN", placeholder: "a, b, c" },
  { op: "IS NULL", placeholder: null },
  { op: "IS NOT NULL", placeholder: null },
  { op: "BETWEEN", placeholder: "low, high" },
  { op: "LIKE", placeholder: "EMPTY" },
  { op: "NOT LIKE", placeholder: "EMPTY" },
  { op: "CONTAINS", placeholder: "EMPTY" },
  { op: "NOT CONTAINS", placeholder: "EMPTY" },
  { op: "BEGINS WITH", placeholder: "EMPTY" },
  { op: "ENDS WITH", placeholder: "EMPTY" },
];

export const operatorInfo = (op: string) => FILTER_OPERATORS.find((o) => o.op === op);

export interface FilterRow {
  id: number;
  enabled: boolean;
  /** A column name, or RAW_COLUMN for a raw SQL condition. */
  column: string;
  op: string;
  value: string;
}

/** The value field's placeholder and whether it is disabled. */
export function valuePlaceholder(row: FilterRow): { placeholder: string; disabled: boolean } {
  if (row.column === RAW_COLUMN) return { placeholder: RAW_PLACEHOLDER, disabled: false };
  const info = operatorInfo(row.op);
  if (info && info.placeholder === null) return { placeholder: "", disabled: true };
  return { placeholder: info?.placeholder ?? "EMPTY", disabled: false };
}

/** Filter row ids come from one counter shared by every tab of the page, starting at 1. */
export function createIdCounter(start = 1): () => number {
  let next = start;
  return () => next++;
}

export const newFilterRow = (id: number, column: string, op = "=", value = ""): FilterRow => ({
  id,
  enabled: true,
  column,
  op,
  value,
});

export interface FilterState {
  shown: boolean;
  draft: readonly FilterRow[];
  applied: readonly FilterRow[];
}

export function initialFilterState(initial: readonly Filter[] | undefined, nextId: () => number): FilterState {
  const draft = (initial ?? []).map((f) => newFilterRow(nextId(), f.column, f.op, f.value));
  return { shown: draft.length > 0, draft, applied: draft.slice() };
}

const anyEnabled = (rows: readonly FilterRow[]) => rows.some((r) => r.enabled);

export const applyFilters = (s: FilterState): FilterState => ({ ...s, applied: s.draft.slice() });

/** Hiding empties the applied filters when any is enabled; showing adds a row when there is none. */
export function toggleFilterBar(s: FilterState, firstColumn: string | undefined, nextId: () => number): FilterState {
  if (s.shown) return closeFilterBar(s);
  const draft = s.draft.length === 0 && firstColumn !== undefined ? [newFilterRow(nextId(), firstColumn)] : s.draft;
  return { ...s, shown: true, draft };
}

export function closeFilterBar(s: FilterState): FilterState {
  return { ...s, shown: false, applied: anyEnabled(s.applied) ? [] : s.applied };
}

export function removeFilterRow(s: FilterState, id: number): FilterState {
  const draft = s.draft.filter((r) => r.id !== id);
  return { shown: draft.length > 0 && s.shown, draft, applied: draft.slice() };
}

export function addFilterRowAfter(s: FilterState, id: number, row: FilterRow): FilterState {
  const i = s.draft.findIndex((r) => r.id === id);
  const draft = s.draft.slice();
  draft.splice(i < 0 ? draft.length : i + 1, 0, row);
  return { ...s, draft };
}

export const updateFilterRow = (s: FilterState, id: number, change: Partial<Omit<FilterRow, "id">>): FilterState => ({
  ...s,
  draft: s.draft.map((r) => (r.id === id ? { ...r, ...change } : r)),
});

export const clearFilters = (s: FilterState): FilterState => ({
  ...s,
  draft: s.draft.map((r) => ({ ...r, value: "" })),
  applied: [],
});

/** "Filter with column": a row for that column, shown but not applied. */
export const filterWithColumn = (s: FilterState, row: FilterRow): FilterState => ({
  ...s,
  shown: true,
  draft: [...s.draft, row],
});

/** A quick filter from a cell replaces every draft row and is applied at once. */
export function quickFilter(id: number, column: string, value: Cell, op: string): FilterState {
  // A pending DEFAULT counts as null here. The "IS NULL" and "IS NOT NULL" entries mean what they say
  // whatever the cell holds; a comparison with a null cell becomes a null test.
  const isNullTest = op === "IS NULL" || op === "IS NOT NULL";
  const row = isNullTest
    ? newFilterRow(id, column, op)
    : value === null || value === DEFAULT_MARKER
      ? newFilterRow(id, column, op === "=" ? "IS NULL" : "IS NOT NULL")
      : newFilterRow(id, column, op, value);
  return { shown: true, draft: [row], applied: [row] };
}

export function filterButtonLabel(applied: readonly FilterRow[]): string {
  const n = applied.filter((r) => r.enabled).length;
  return n > 0 ? `Filters (${n})` : "Filters";
}

export function buildTableQuery(args: {
  schema: string;
  table: string;
  pageSize: number;
  offset: number;
  applied: readonly FilterRow[];
  sorts: readonly SortSpec[];
}): TableQuery {
  const enabled = args.applied.filter((r) => r.enabled);
  const raw = enabled.find((r) => r.column === RAW_COLUMN);
  return {
    schema: args.schema,
    table: args.table,
    limit: args.pageSize,
    offset: args.offset,
    filters: enabled.filter((r) => r.column !== "" && r.column !== RAW_COLUMN).map((r) => ({ ...r })),
    rawWhere: raw ? raw.value : null,
    sorts: args.sorts.map((s) => ({ ...s })),
  };
}

// ---- sorting ----

/** A header click (the caller also sets the offset to 0). */
export function sortClick(sorts: readonly SortSpec[], column: string, shift: boolean): SortSpec[] {
  const i = sorts.findIndex((s) => s.column === column);
  if (!shift) {
    if (i < 0 || sorts.length > 1) return [{ column, desc: false }];
    return sorts[0].desc ? [] : [{ column, desc: true }];
  }
  if (i < 0) return [...sorts, { column, desc: false }];
  if (!sorts[i].desc) return sorts.map((s, j) => (j === i ? { column, desc: true } : s));
  return sorts.filter((_, j) => j !== i);
}

export const sortOnly = (column: string, desc: boolean): SortSpec[] => [{ column, desc }];

/** "Sort multiple Columns ▸ Add …": the column moves to the end with that direction. */
export const addSort = (sorts: readonly SortSpec[], column: string, desc: boolean): SortSpec[] => [
  ...sorts.filter((s) => s.column !== column),
  { column, desc },
];

// ---- quick filter menu ----

export function quickFilterEntries(column: string, value: Cell): { label: string; op: string }[] {
  const v = value === null || value === DEFAULT_MARKER ? "NULL" : value.length > 24 ? value.slice(0, 24) + "…" : value;
  const entries = [
    { label: `${column} = ${v}`, op: "=" },
    { label: `${column} ≠ ${v}`, op: "<>" },
    { label: `${column} > ${v}`, op: ">" },
    { label: `${column} < ${v}`, op: "<" },
  ];
  if (value !== null && value !== DEFAULT_MARKER) entries.push({ label: `${column} contains ${v}`, op: "CONTAINS" });
  entries.push({ label: `${column} IS NULL`, op: "IS NULL" }, { label: `${column} IS NOT NULL`, op: "IS NOT NULL" });
  return entries;
}

// ---- paging and status ----

export const PAGE_SIZES = [100, 300, 500, 1000, 5000] as const;
export const prevOffset = (offset: number, pageSize: number) => Math.max(0, offset - pageSize);
export const nextOffset = (offset: number, pageSize: number) => offset + pageSize;
export const canPrev = (offset: number) => offset > 0;
export const canNext = (offset: number, pageSize: number, total: number) => offset + pageSize < total;

/** Thousands separated by commas, whatever the system's locale. */
export function formatCount(n: number): string {
  const neg = n < 0;
  const digits = String(Math.trunc(Math.abs(n)));
  return (neg ? "-" : "") + digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

export const pendingStatus = (pending: number, mod: string) => (pending > 0 ? `${pending} pending · ${mod}S to commit · ` : "");

export function rowsStatus(
  page: { offset: number; loaded: number; total: number; estimated: boolean } | null,
  selectedCount: number,
): string {
  if (!page) return "";
  const t = (page.estimated ? "~" : "") + formatCount(page.total);
  if (selectedCount > 1) return `${formatCount(selectedCount)} of ${t} rows selected`;
  const a = page.total === 0 ? 0 : page.offset + 1;
  return `${formatCount(a)}-${formatCount(page.offset + page.loaded)} of ${t} rows`;
}

export function structureStatus(pending: number, mod: string, counts: { columns: number; indexes: number } | null): string {
  return pendingStatus(pending, mod) + (counts ? `${counts.columns} columns · ${counts.indexes} indexes` : "");
}

// ---- commit and review ----

export type CommitDecision = "structure" | "nothing" | "preview" | "apply";

export function commitDecision(a: {
  view: "data" | "structure";
  pending: number;
  hasPrimaryKey: boolean;
  safeMode: boolean;
  fromReview: boolean;
}): CommitDecision {
  if (a.view === "structure") return "structure";
  if (a.pending === 0) return "nothing";
  if ((!a.hasPrimaryKey || a.safeMode) && !a.fromReview) return "preview";
  return "apply";
}

export function reviewTitle(safeMode: boolean, hasPrimaryKey: boolean): string {
  if (safeMode) return "Safe mode — review changes before committing";
  return hasPrimaryKey ? "Pending changes" : "This table has no primary key — rows are matched on every column";
}

const s = (n: number) => (n === 1 ? "" : "s");
/** After a commit; inside a transaction the user began, the changes are saved in it and not committed yet. */
export const committedNotice = (n: number, inTransaction = false) =>
  inTransaction ? `${n} change${s(n)} ${SAVED_IN_TRANSACTION}` : `${n} change${s(n)} committed`;
export const pastedNotice = (n: number, mod: string) => `Pasted ${n} row${s(n)} — ${mod}S to commit`;
export const exportedNotice = (n: number) => `Exported ${n} rows`;
export const deleteLabel = (n: number) => (n > 1 ? `Delete ${n} Rows` : "Delete");

// ---- editing helpers ----

export interface PasteTarget {
  /** Page column names, in page order. */
  columns: readonly string[];
  /** Page column indexes of the visible columns, in grid order. */
  visible: readonly number[];
  loadedRows: Rows<Cell>;
  /** Loaded plus new rows. */
  displayCount: number;
  /** The focused cell in grid coordinates (column = index into `visible`), or null. */
  focus: { r: number; c: number } | null;
}

/**
 * Writes pasted rows from the focused cell (without one: column 0 of the row after the last) rightwards over the
 * visible columns and downwards, as one step. "NULL" becomes null; cells past the last visible column are
 * dropped; rows past the last display row become new rows holding only the pasted columns.
 */
export function applyPaste(buf: EditBuffer, pasted: readonly (readonly string[])[], t: PasteTarget): EditBuffer {
  const loaded = t.loadedRows.length;
  const startR = t.focus ? t.focus.r : t.displayCount;
  const startC = t.focus ? t.focus.c : 0;
  const fresh: Map<string, EditValue>[] = [];
  let next = buf;
  pasted.forEach((cells, i) => {
    const r = startR + i;
    const map = r >= t.displayCount ? new Map<string, EditValue>() : null;
    cells.forEach((text, j) => {
      const vc = startC + j;
      if (vc >= t.visible.length) return;
      const pc = t.visible[vc];
      const value = text === "NULL" ? null : text;
      if (map) map.set(t.columns[pc], value);
      else next = setCell(next, r, loaded, t.columns[pc], value, r < loaded ? (rowAt(t.loadedRows, r)?.[pc] ?? null) : null);
    });
    if (map) fresh.push(map);
  });
  return appendRows(next, fresh);
}

/** The menu's Paste: one trailing line break removed, lines at "\n" or "\r\n", cells at tabs, no quoting. */
export function splitPlain(text: string): string[][] | null {
  if (text === "") return null;
  let t = text;
  if (t.endsWith("\r\n")) t = t.slice(0, -2);
  else if (t.endsWith("\n")) t = t.slice(0, -1);
  if (!t.includes("\t") && !t.includes("\n")) return [[t]];
  return t.split(/\r?\n/).map((line) => line.split("\t"));
}

/** Each selected display row (edits included) as a new row of every page column but the primary key. */
export function duplicateRows(
  buf: EditBuffer,
  display: Rows<EditValue>,
  selected: readonly number[],
  columns: readonly string[],
  primaryKey: readonly string[],
): EditBuffer {
  const rows = selected
    .filter((r) => r >= 0 && r < display.length)
    .map((r) => {
      const m = new Map<string, EditValue>();
      const row = rowAt(display, r)!;
      columns.forEach((c, i) => {
        if (!primaryKey.includes(c)) m.set(c, row[i] ?? null);
      });
      return m;
    });
  return appendRows(buf, rows);
}

const copyCell = (v: EditValue) => (v === null || v === DEFAULT_MARKER ? "NULL" : v);

/** "Copy All Column Values": the column of every display row, NULL for null, one per line. */
export const columnValuesText = (display: Rows<EditValue>, col: number) =>
  mapRows(display, (row) => copyCell(row[col] ?? null)).join("\n");

/** "Copy": the selected rows as TSV when more than one is selected, else the clicked value. */
export function copyMenuText(display: Rows<EditValue>, selected: readonly number[], clicked: EditValue): string {
  if (selected.length > 1) {
    return toTsv(selected.filter((r) => r < display.length).map((r) => rowAt(display, r)!.map((v) => (v === DEFAULT_MARKER ? null : v))));
  }
  return copyCell(clicked);
}

/**
 * Display rows for the row writers ("Copy Rows As", the page export): a pending DEFAULT is written like NULL,
 * never as its internal marker text.
 */
export const rowsForText = (display: Rows<EditValue>): Cell[][] =>
  mapRows(display, (row) => (row.includes(DEFAULT_MARKER) ? row.map((v) => (v === DEFAULT_MARKER ? null : v)) : (row as Cell[])));

export const exportFileName = (table: string) => table.replace(/[\\/:*?"<>|]/g, "_") + ".csv";

/** "Hide all" keeps the first column shown. */
export const hideAll = (columns: readonly string[]) => new Set(columns.slice(1));

export function visibleColumnIndexes(columns: readonly string[], hidden: ReadonlySet<string>): number[] {
  const out: number[] = [];
  columns.forEach((c, i) => {
    if (!hidden.has(c)) out.push(i);
  });
  return out;
}
