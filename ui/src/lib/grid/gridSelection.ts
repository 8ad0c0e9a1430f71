// Selection, keyboard, copy, paste and in-place-editor rules of the data grid. A selection is a set of whole
// rows plus one focused cell; there is no rectangular cell selection.
//
//   GridSelection, SelectionState, emptySelection
//   selectCell(state, r, c, mode)      mode "set" | "toggle" | "extend"
//   mouseMode({shift, mod})            the mode a left click selects with
//   contextSelect(state, r, c)         what a right-click does to the selection
//   selectAll(state, rowCount)
//   gridKey(state, key, ctx) → GridKeyAction | null   every keyboard rule of the grid (editor closed)
//   copyText(selection, rows, full?)   what Mod+C puts on the clipboard (null: nothing); several rows copy `full`
//   cellCopyText(value)                one cell as copied ("NULL" for null)
//   pasteRows(text)                    clipboard text → rows of cells (null: ignore)
//   canStartEditor(editable, rowState), editorStartText(typed, value), editorResult(text, value)

import { DEFAULT_MARKER } from "../edits/editBuffer";
import { parseDelimited, toTsv } from "../formats/rowFormats";
import type { Cell } from "../types";
import { ROW_HEIGHT } from "./gridLayout";
import { rowAt, type Rows } from "./rowList";

export interface CellPos {
  r: number;
  c: number;
}

export interface GridSelection {
  /** Selected row indexes, ascending. */
  rows: number[];
  focus: CellPos | null;
}

export interface SelectionState {
  selection: GridSelection;
  /** Where a Shift-extension starts. */
  anchor: number | null;
}

export const emptySelection: SelectionState = { selection: { rows: [], focus: null }, anchor: null };

export type SelectMode = "set" | "toggle" | "extend";

function range(a: number, b: number): number[] {
  const lo = Math.min(a, b);
  const out: number[] = [];
  for (let i = lo; i <= Math.max(a, b); i++) out.push(i);
  return out;
}

export function selectCell(state: SelectionState, r: number, c: number, mode: SelectMode): SelectionState {
  const focus = { r, c };
  if (mode === "extend" && state.anchor !== null) {
    return { selection: { rows: range(state.anchor, r), focus }, anchor: state.anchor };
  }
  if (mode === "toggle") {
    const has = state.selection.rows.includes(r);
    const rows = has ? state.selection.rows.filter((x) => x !== r) : [...state.selection.rows, r].sort((a, b) => a - b);
    return { selection: { rows, focus }, anchor: r };
  }
  return { selection: { rows: [r], focus }, anchor: r };
}

export function mouseMode(mods: { shift: boolean; mod: boolean }): SelectMode {
  return mods.shift ? "extend" : mods.mod ? "toggle" : "set";
}

/** A right-click keeps a selection that holds the row (moving the focus there), else selects that row alone. */
export function contextSelect(state: SelectionState, r: number, c: number): SelectionState {
  if (!state.selection.rows.includes(r)) return selectCell(state, r, c, "set");
  const f = state.selection.focus;
  if (f && f.r === r && f.c === c) return state;
  return { ...state, selection: { rows: state.selection.rows, focus: { r, c } } };
}

export function selectAll(state: SelectionState, rowCount: number): SelectionState {
  const rows = range(0, rowCount - 1).filter((r) => r >= 0 && r < rowCount);
  const focus = state.selection.focus ?? (rowCount > 0 ? { r: 0, c: 0 } : null);
  return { ...state, selection: { rows, focus } };
}

export interface KeyInput {
  key: string;
  shift: boolean;
  /** Ctrl, or Cmd on macOS. */
  mod: boolean;
  alt: boolean;
}

export interface GridKeyContext {
  rowCount: number;
  colCount: number;
  viewportHeight: number;
  editable: boolean;
}

export type GridKeyAction =
  /** Select and scroll `scrollTo` into view. */
  | { type: "move"; state: SelectionState; scrollTo: CellPos }
  | { type: "selectAll"; state: SelectionState }
  /** Open the editor on `cell`; `text` is the typed character, absent for Enter (the cell's own text). */
  | { type: "edit"; cell: CellPos; text?: string }
  | { type: "delete"; rows: number[] }
  | { type: "copy" }
  | { type: "copyCell"; cell: CellPos }
  | { type: "quickLook"; cell: CellPos };

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/**
 * The grid's keyboard map while the editor is closed. Returns null for keys the grid leaves alone (the caller
 * then keeps the browser's default).
 */
export function gridKey(state: SelectionState, input: KeyInput, ctx: GridKeyContext): GridKeyAction | null {
  const { key, shift, mod, alt } = input;
  const focus = state.selection.focus;
  const lower = key.length === 1 ? key.toLowerCase() : key;

  const moveTo = (r: number, c: number): GridKeyAction | null => {
    if (ctx.rowCount === 0 || ctx.colCount === 0) return null;
    const target = { r: clamp(r, 0, ctx.rowCount - 1), c: clamp(c, 0, ctx.colCount - 1) };
    return { type: "move", state: selectCell(state, target.r, target.c, shift ? "extend" : "set"), scrollTo: target };
  };
  const r = focus?.r ?? 0;
  const c = focus?.c ?? 0;
  const page = Math.floor(ctx.viewportHeight / ROW_HEIGHT) - 1;

  switch (key) {
    case "ArrowDown":
      return moveTo(mod ? ctx.rowCount - 1 : r + 1, c);
    case "ArrowUp":
      return moveTo(mod ? 0 : r - 1, c);
    case "ArrowRight":
      return shift ? null : moveTo(r, mod ? ctx.colCount - 1 : c + 1);
    case "ArrowLeft":
      return shift ? null : moveTo(r, mod ? 0 : c - 1);
    case "Tab":
      return mod ? null : moveTo(r, shift ? c - 1 : c + 1);
    case "PageDown":
      return moveTo(r + page, c);
    case "PageUp":
      return moveTo(r - page, c);
    case "Enter":
      if (mod) return focus ? { type: "quickLook", cell: focus } : null;
      return focus ? { type: "edit", cell: focus } : null;
    case "Delete":
    case "Backspace":
      if (key === "Backspace" && !mod) return null;
      return ctx.editable && state.selection.rows.length > 0 ? { type: "delete", rows: state.selection.rows } : null;
  }
  if (mod && lower === "c") {
    if (shift) return focus ? { type: "copyCell", cell: focus } : null;
    return { type: "copy" };
  }
  if (mod && lower === "a") return { type: "selectAll", state: selectAll(state, ctx.rowCount) };
  if (!mod && !alt && [...key].length === 1 && ctx.editable && focus) {
    return { type: "edit", cell: focus, text: key };
  }
  return null;
}

/** One cell as copied; a pending DEFAULT is copied like NULL, as the table tab's own menu does. */
export function cellCopyText(value: Cell): string {
  return value === null || value === DEFAULT_MARKER ? "NULL" : value;
}

/**
 * Mod+C: nothing without a selected row; the focused cell when exactly one row is selected; otherwise the
 * selected rows as TSV, in selection order.
 */
export function copyText(selection: GridSelection, rows: Rows<Cell>, fullRows: Rows<Cell> = rows): string | null {
  if (selection.rows.length === 0) return null;
  const f = selection.focus;
  if (selection.rows.length === 1 && f) return cellCopyText(rowAt(rows, f.r)?.[f.c] ?? null);
  return toTsv(
    selection.rows
      .filter((r) => r < fullRows.length)
      .map((r) => rowAt(fullRows, r)!.map((v) => (v === DEFAULT_MARKER ? null : v))),
  );
}

/** Clipboard text → rows of cells; null when the paste is to be ignored. */
export function pasteRows(text: string): string[][] | null {
  if (text === "") return null;
  let t = text;
  if (t.endsWith("\r\n")) t = t.slice(0, -2);
  else if (t.endsWith("\n")) t = t.slice(0, -1);
  if (t.includes("\t") || t.includes("\n")) return parseDelimited(t, "\t");
  return [[t]];
}

export const canStartEditor = (editable: boolean, rowState: "inserted" | "deleted" | undefined) =>
  editable && rowState !== "deleted";

/** The editor's starting text: the typed character, else the cell's text; NULL and DEFAULT start empty. */
export function editorStartText(typed: string | undefined, value: Cell): string {
  if (typed !== undefined) return typed;
  return value === null || value === DEFAULT_MARKER ? "" : value;
}

/**
 * The value a committed editor reports, or undefined for no edit. Text equal to the cell's value is no edit;
 * an editor on a NULL or DEFAULT cell committed empty leaves the cell as it was (Set Value ▸ EMPTY sets "").
 */
export function editorResult(text: string, value: Cell): string | undefined {
  if (value === null || value === DEFAULT_MARKER) return text === "" ? undefined : text;
  return text === value ? undefined : text;
}
