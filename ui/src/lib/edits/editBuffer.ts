// Pending row edits of a table tab, kept as immutable values so every step can be undone, and turned into the
// `Change` records that preview_changes / apply_changes take.
//
//   DEFAULT_MARKER                    the cell value that stands for "the column's default"
//   emptyEdits, pendingCount(buf)     an empty buffer; the number of pending row changes
//   setCell(buf, row, loaded, column, value, loadedValue)     one cell edit
//   toggleDeleteRows(buf, rows, loaded)                        mark / restore loaded rows, remove new rows
//   appendRows(buf, rows)             new rows (maps of column → value) added at the end
//   displayRows(loadedRows, columns, buf)                      what the grid shows (built as rows are read)
//   rowState(buf, row, loaded), isCellEdited(buf, row, loaded, column)   grid decorations
//   buildChangeList(schema, table, columns, loadedRows, primaryKey, buf) → Change[]
//   cellValue(column, value, binary?) → CellValue
//   EditHistory: emptyHistory, historyUpdate(h, f), historyUndo, historyRedo, canUndo, canRedo
//
// Loaded rows are addressed by their index in the page (0 … loaded − 1) and new rows follow them
// (loaded … loaded + inserted − 1), so a buffer belongs to one loaded page and is emptied on every load.
// Every operation copies only what it changes; an operation that changes nothing returns its input, so the
// history records no empty step.

import { isBinaryType } from "../binaryValues";
import { asRowList, rowAt, RowCache, ROW_CACHE_SIZE, type Rows } from "../grid/rowList";
import type { Cell, CellValue, Change, ColumnMeta, RowList } from "../types";

export const DEFAULT_MARKER = "\0DEFAULT\0";

/** Text, null, or DEFAULT_MARKER. */
export type EditValue = Cell;

export type RowMap = ReadonlyMap<string, EditValue>;

export interface EditBuffer {
  /** Loaded row index → column → new value, columns in the order they were set. */
  readonly updates: ReadonlyMap<number, RowMap>;
  /** Loaded row indexes marked for deletion. */
  readonly deleted: readonly number[];
  /** New rows: only the columns that were set. */
  readonly inserted: readonly RowMap[];
}

export const emptyEdits: EditBuffer = Object.freeze({
  updates: new Map<number, RowMap>(),
  deleted: Object.freeze([]) as readonly number[],
  inserted: Object.freeze([]) as readonly RowMap[],
});

const deletedSets = new WeakMap<readonly number[], ReadonlySet<number>>();
function deletedSet(buf: EditBuffer): ReadonlySet<number> {
  let set = deletedSets.get(buf.deleted);
  if (!set) {
    set = new Set(buf.deleted);
    deletedSets.set(buf.deleted, set);
  }
  return set;
}

export function pendingCount(buf: EditBuffer): number {
  const deleted = deletedSet(buf);
  let n = 0;
  for (const [row, map] of buf.updates) if (map.size > 0 && !deleted.has(row)) n++;
  return n + buf.deleted.length + buf.inserted.length;
}

/** Null equals only null, text only the same text. */
function same(a: EditValue, b: EditValue): boolean {
  return a === b;
}

export function setCell(
  buf: EditBuffer,
  row: number,
  loadedCount: number,
  column: string,
  value: EditValue,
  loadedValue: Cell,
): EditBuffer {
  if (!Number.isInteger(row) || row < 0) return buf;
  if (row >= loadedCount) {
    const i = row - loadedCount;
    const old = buf.inserted[i];
    if (!old) return buf; // no such new row
    if (old.has(column) && same(old.get(column)!, value)) return buf;
    const next = new Map(old);
    next.set(column, value);
    const inserted = buf.inserted.slice();
    inserted[i] = next;
    return { ...buf, inserted };
  }
  const old = buf.updates.get(row);
  let next: Map<string, EditValue>;
  if (same(value, loadedValue)) {
    if (!old?.has(column)) return buf;
    next = new Map(old);
    next.delete(column);
  } else {
    if (old?.has(column) && same(old.get(column)!, value)) return buf;
    // An existing column keeps its place; one reverted earlier (and so removed) goes to the end.
    next = new Map(old ?? []);
    next.set(column, value);
  }
  const updates = new Map(buf.updates);
  updates.set(row, next);
  return { ...buf, updates };
}

export function toggleDeleteRows(buf: EditBuffer, rows: readonly number[], loadedCount: number): EditBuffer {
  const loaded = [...new Set(rows.filter((r) => Number.isInteger(r) && r >= 0 && r < loadedCount))];
  const fresh = new Set(rows.filter((r) => Number.isInteger(r) && r >= loadedCount).map((r) => r - loadedCount));
  let inserted = buf.inserted;
  if ([...fresh].some((i) => i < buf.inserted.length)) {
    inserted = buf.inserted.filter((_, i) => !fresh.has(i));
  }
  let deleted = buf.deleted;
  const current = deletedSet(buf);
  if (loaded.every((r) => current.has(r))) {
    if (loaded.length > 0) {
      const remove = new Set(loaded);
      deleted = buf.deleted.filter((r) => !remove.has(r));
    }
  } else {
    deleted = [...buf.deleted, ...loaded.filter((r) => !current.has(r))];
  }
  if (inserted === buf.inserted && deleted === buf.deleted) return buf;
  return { ...buf, inserted, deleted };
}

/** Appends new rows in one step; each map holds the columns it sets. */
export function appendRows(buf: EditBuffer, rows: readonly RowMap[]): EditBuffer {
  if (rows.length === 0) return buf;
  return { ...buf, inserted: [...buf.inserted, ...rows.map((r) => new Map(r))] };
}

/**
 * The loaded rows with the buffer's edits, followed by the new rows. Nothing is copied up front: unedited rows
 * are the loaded page's own, and an edited or new row is built when it is read (and kept while it is in use).
 */
export function displayRows(
  loadedRows: Rows<Cell>,
  columns: readonly Pick<ColumnMeta, "name">[],
  buf: EditBuffer,
): RowList<EditValue> {
  const loaded = asRowList(loadedRows);
  const n = loaded.length;
  const built = new RowCache<readonly EditValue[]>(ROW_CACHE_SIZE);
  const edited = (r: number, map: RowMap) => {
    const copy = loaded.row(r).slice() as EditValue[];
    columns.forEach((c, i) => {
      if (map.has(c.name)) copy[i] = map.get(c.name)!;
    });
    return copy;
  };
  const inserted = (map: RowMap) => columns.map((c) => (map.has(c.name) ? map.get(c.name)! : null));
  return {
    length: n + buf.inserted.length,
    row: (r) => {
      if (r >= n) return built.get(r, () => inserted(buf.inserted[r - n]));
      const map = buf.updates.get(r);
      return map && map.size > 0 ? built.get(r, () => edited(r, map)) : loaded.row(r);
    },
  };
}

export type RowState = "inserted" | "deleted" | undefined;

export function rowState(buf: EditBuffer, row: number, loadedCount: number): RowState {
  if (row >= loadedCount) return "inserted";
  return deletedSet(buf).has(row) ? "deleted" : undefined;
}

export function isCellEdited(buf: EditBuffer, row: number, loadedCount: number, column: string): boolean {
  return row < loadedCount && (buf.updates.get(row)?.has(column) ?? false);
}

export function cellValue(column: string, value: EditValue, binary = false): CellValue {
  const cell: CellValue = value === DEFAULT_MARKER ? { column, value: null, default: true } : { column, value };
  if (binary) cell.binary = true;
  return cell;
}

/**
 * The change records, updates first (ascending row), then deletes (ascending row), then inserts (in order).
 * Rows are keyed by the primary key when there is one, else by every page column, always with the values as
 * loaded. Cells of binary columns (by the columns' type names) are marked so that the core writes their bytes.
 * Throws when the buffer names a loaded row that the given page does not hold.
 */
export function buildChangeList(
  schema: string,
  table: string,
  columns: readonly (Pick<ColumnMeta, "name"> & Partial<Pick<ColumnMeta, "typeName">>)[],
  loadedRows: Rows<Cell>,
  primaryKey: readonly string[],
  buf: EditBuffer,
): Change[] {
  const names = columns.map((c) => c.name);
  const binary = new Set(columns.filter((c) => isBinaryType(c.typeName)).map((c) => c.name));
  const cell = (column: string, value: EditValue) => cellValue(column, value, binary.has(column));
  const keyColumns = primaryKey.length > 0 ? primaryKey : names;
  const keyIdx = keyColumns.map((k) => names.indexOf(k));
  const keyOf = (row: number) => {
    const cells = rowAt(loadedRows, row);
    if (!cells) throw new Error(`Pending edit for row ${row + 1}, which is not on the loaded page`);
    return keyColumns.map((column, j) => cell(column, keyIdx[j] < 0 ? null : (cells[keyIdx[j]] ?? null)));
  };
  const deleted = deletedSet(buf);
  const changes: Change[] = [];
  const updateRows = [...buf.updates.keys()].sort((a, b) => a - b);
  for (const row of updateRows) {
    const map = buf.updates.get(row)!;
    if (map.size === 0 || deleted.has(row)) continue;
    changes.push({
      kind: "update",
      schema,
      table,
      key: keyOf(row),
      values: [...map].map(([c, v]) => cell(c, v)),
    });
  }
  for (const row of [...buf.deleted].sort((a, b) => a - b)) {
    changes.push({ kind: "delete", schema, table, key: keyOf(row), values: [] });
  }
  for (const map of buf.inserted) {
    changes.push({
      kind: "insert",
      schema,
      table,
      key: [],
      values: [...map].filter(([, v]) => v !== DEFAULT_MARKER).map(([c, v]) => cell(c, v)),
    });
  }
  return changes;
}

// ---- undo history ----

export interface EditHistory {
  readonly past: readonly EditBuffer[];
  readonly present: EditBuffer;
  readonly future: readonly EditBuffer[];
}

/** Earlier states kept before a new step is added; so at most HISTORY_LIMIT + 1 undo steps. */
export const HISTORY_LIMIT = 200;

export function emptyHistory(): EditHistory {
  return { past: [], present: emptyEdits, future: [] };
}

export function historyUpdate(h: EditHistory, f: (buf: EditBuffer) => EditBuffer): EditHistory {
  const next = f(h.present);
  if (next === h.present) return h;
  const past = h.past.length > HISTORY_LIMIT ? h.past.slice(h.past.length - HISTORY_LIMIT) : h.past;
  return { past: [...past, h.present], present: next, future: [] };
}

export function historyUndo(h: EditHistory): EditHistory {
  if (h.past.length === 0) return h;
  return { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] };
}

export function historyRedo(h: EditHistory): EditHistory {
  if (h.future.length === 0) return h;
  return { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) };
}

export const canUndo = (h: EditHistory) => h.past.length > 0;
export const canRedo = (h: EditHistory) => h.future.length > 0;
