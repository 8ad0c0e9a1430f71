// Layout arithmetic of the data grid: fixed row and header heights make the rendered range a formula, and
// column widths are estimated from character counts rather than measured; only a header's name is measured in
// its font where the page can (`MeasureText`), so the header fits its name.
//
//   ROW_HEIGHT, HEADER_HEIGHT, OVERSCAN, DEFAULT_VIEWPORT_HEIGHT, PLACEHOLDER_ROWS
//   visibleRange(scrollTop, viewportHeight, rowCount) → {from, to}   rows to build, `to` exclusive
//   rowTop(index), contentHeight(rowCount), rowNumberWidth(rowCount)
//   estimateColumnWidths(columns, rows, measure?), fitColumnWidth(name, rows, col, measure?), dragWidth(start, dx)
//   columnOffsets(widths) → {starts, total}
//   isNumericType(typeName), numericColumns(columns, rows)
//   cellDisplay(value) → {text, kind}, headerTitle(column), sortMark(sorts, name), foreignTitle(ref, value)
//   scrollTopToShow(row, …), scrollLeftToShow(…)   scrolling a cell into view

import { DEFAULT_MARKER } from "../edits/editBuffer";
import type { Cell, ColumnMeta, ForeignKeyRef, SortSpec } from "../types";
import { asRowList, type Rows } from "./rowList";

export const ROW_HEIGHT = 23;
export const HEADER_HEIGHT = 26;
export const OVERSCAN = 8;
export const DEFAULT_VIEWPORT_HEIGHT = 600;
export const PLACEHOLDER_ROWS = 30;
export const MIN_DRAG_WIDTH = 36;
export const RESIZE_HANDLE_WIDTH = 8;
/** Space kept between a cell scrolled into view and the bottom or right edge. */
export const SCROLL_MARGIN = 12;

export interface RowRange {
  from: number;
  /** Exclusive. */
  to: number;
}

export function visibleRange(scrollTop: number, viewportHeight: number, rowCount: number): RowRange {
  const from = Math.max(0, Math.floor((scrollTop - HEADER_HEIGHT) / ROW_HEIGHT) - OVERSCAN);
  const to = Math.min(rowCount, Math.ceil((scrollTop + viewportHeight) / ROW_HEIGHT) + OVERSCAN);
  return { from: Math.min(from, to), to };
}

export const rowTop = (index: number) => HEADER_HEIGHT + index * ROW_HEIGHT;
export const contentHeight = (rowCount: number) => HEADER_HEIGHT + rowCount * ROW_HEIGHT + 4;
export const rowNumberWidth = (rowCount: number) => Math.max(34, String(Math.max(0, rowCount)).length * 8 + 16);

type Value = Cell; // text, null or the DEFAULT marker

function charCount(value: Value, cap: number): number {
  if (value === null) return 4;
  return Math.min(value === DEFAULT_MARKER ? 7 : value.length, cap);
}

const SAMPLE_ROWS = 120;

/** The width of a header's name in the header's font, in pixels. */
export type MeasureText = (text: string) => number;

/** Around a measured name: 8 px of padding on each side, the border, the sort mark with its gap, and a spare pixel. */
export const HEADER_ROOM = 30;

/** A header that fits its name (measured when it can be, else estimated from its length). */
export const headerWidth = (name: string, measure?: MeasureText) =>
  measure ? Math.ceil(measure(name)) + HEADER_ROOM : name.length * 7.6 + 26;

/** Starting widths: header and the first 120 rows, clamped to 46…380 px. */
export function estimateColumnWidths(columns: readonly Pick<ColumnMeta, "name">[], rows: Rows<Value>, measure?: MeasureText): number[] {
  const list = asRowList(rows);
  const sample = Math.min(list.length, SAMPLE_ROWS);
  return columns.map((col, c) => {
    let w = headerWidth(col.name, measure);
    for (let r = 0; r < sample; r++) w = Math.max(w, charCount(list.row(r)[c] ?? null, 60) * 7.5 + 22);
    return Math.round(Math.min(380, Math.max(46, w)));
  });
}

/** The width a double-click on the resize handle gives: every row, at most 900 px. */
export function fitColumnWidth(name: string, rows: Rows<Value>, col: number, measure?: MeasureText): number {
  const list = asRowList(rows);
  let w = headerWidth(name, measure);
  for (let r = 0; r < list.length; r++) w = Math.max(w, charCount(list.row(r)[col] ?? null, 200) * 7.5 + 22);
  return Math.round(Math.min(900, w));
}

export const dragWidth = (startWidth: number, dx: number) => Math.max(MIN_DRAG_WIDTH, startWidth + dx);

export function columnOffsets(widths: readonly number[]): { starts: number[]; total: number } {
  const starts: number[] = [];
  let x = 0;
  for (const w of widths) {
    starts.push(x);
    x += w;
  }
  return { starts, total: x };
}

// A prefix test on purpose: "interval" and "longtext" count as numeric through "int" and "long".
const NUMERIC_PREFIXES = [
  "int", "integer", "bigint", "smallint", "tinyint", "mediumint", "serial", "bigserial", "numeric", "decimal",
  "newdecimal", "float", "double", "real", "money", "long", "longlong", "short", "tiny", "int24", "oid",
];

export function isNumericType(typeName: string): boolean {
  const t = typeName.toLowerCase();
  return NUMERIC_PREFIXES.some((p) => t.startsWith(p));
}

const NUMBER_TEXT = /^-?\d+(\.\d+)?$/;

/** Right-aligned columns: by type name, or for an untyped column by its first 50 values. */
export function numericColumns(columns: readonly ColumnMeta[], rows: Rows<Value>): boolean[] {
  const list = asRowList(rows);
  const sample = Math.min(list.length, 50);
  return columns.map((col, c) => {
    if (col.typeName !== "") return isNumericType(col.typeName);
    let seen = false;
    for (let r = 0; r < sample; r++) {
      const v = list.row(r)[c] ?? null;
      if (v === null) continue;
      if (!NUMBER_TEXT.test(v)) return false;
      seen = true;
    }
    return seen;
  });
}

export type CellKind = "default" | "null" | "empty" | "text";

/** What a cell shows; `kind` picks the style ("default" italic, "null"/"empty" faint). */
export function cellDisplay(value: Value): { text: string; kind: CellKind } {
  if (value === DEFAULT_MARKER) return { text: "DEFAULT", kind: "default" };
  if (value === null) return { text: "NULL", kind: "null" };
  if (value === "") return { text: "EMPTY", kind: "empty" };
  if (value.length > 300) return { text: collapsedPrefix(value, 300) + "…", kind: "text" };
  return { text: value.replace(/[\r\n]+/g, " "), kind: "text" };
}

/** The first `max` characters of the text with every run of white space made one blank; reads no further. */
function collapsedPrefix(value: string, max: number): string {
  let out = "";
  let inSpace = false;
  for (let i = 0; i < value.length && out.length < max; i++) {
    const ch = value[i];
    if (/\s/.test(ch)) {
      if (!inSpace) out += " ";
      inSpace = true;
    } else {
      out += ch;
      inSpace = false;
    }
  }
  const last = out.charCodeAt(out.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? out.slice(0, -1) : out; // never cut a character in half
}

export const headerTitle = (col: ColumnMeta) => (col.typeName ? `${col.name} · ${col.typeName}` : col.name);

/** "▲" or "▼", followed by the column's place when several columns are sorted; "" when not sorted. */
export function sortMark(sorts: readonly SortSpec[], name: string): string {
  const i = sorts.findIndex((s) => s.column === name);
  if (i < 0) return "";
  return (sorts[i].desc ? "▼" : "▲") + (sorts.length > 1 ? String(i + 1) : "");
}

export const foreignTitle = (ref: ForeignKeyRef, value: string) => `Open ${ref.table} where ${ref.column} = ${value}`;

/** The scrollTop that brings a row into view (unchanged when it is visible already). */
export function scrollTopToShow(row: number, scrollTop: number, viewportHeight: number): number {
  const top = rowTop(row);
  if (top < scrollTop + HEADER_HEIGHT) return top - HEADER_HEIGHT;
  const bottom = top + ROW_HEIGHT;
  if (bottom > scrollTop + viewportHeight) return bottom - viewportHeight + SCROLL_MARGIN;
  return scrollTop;
}

/**
 * The scrollLeft that brings a column into view; `columnStart` is measured after the row-number column, which
 * stays in place while scrolling and is `leading` px wide (0 without row numbers).
 */
export function scrollLeftToShow(
  columnStart: number,
  columnWidth: number,
  scrollLeft: number,
  viewportWidth: number,
  leading: number,
): number {
  const left = leading + columnStart;
  if (left < scrollLeft + leading) return columnStart;
  const right = left + columnWidth;
  if (right > scrollLeft + viewportWidth) return right - viewportWidth + SCROLL_MARGIN;
  return scrollLeft;
}
