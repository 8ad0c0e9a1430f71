// Rules of the inspecting views built on the data grid (quick-look, process list, item overview) and of the details
// pane that need no browser.
//
//   quick-look: jsonShape(text), prettyJson(value), minifyJson(value), characterCount(n), quickLookTitle(column)
//   process list: processDataKey(result), killTitle(n), killText(ids), killLogLine(statement), killMenuLabel(n),
//                 createRefresher(load, intervalMs, timers)   auto-refresh that never starts a load while one runs
//   item overview: overviewStatus(n, mod)
//   details pane: fieldShape(value), fieldPlaceholder(value, multiline), fieldChanged(text, value),
//                 infoValue(text), fieldMatches(name, filter), selectedLine(n)

import { formatCount } from "../tableData/tableData";
import { mapRows } from "../grid/rowList";
import type { Cell, ColumnMeta, PageResult } from "../types";

// ---- quick-look editor ----

/** The parsed value when the text is a JSON object or array; undefined for anything else. */
export function jsonShape(text: string): object | undefined {
  try {
    const v: unknown = JSON.parse(text);
    return typeof v === "object" && v !== null ? v : undefined;
  } catch {
    return undefined;
  }
}

export const prettyJson = (value: object) => JSON.stringify(value, null, 2);
export const minifyJson = (value: object) => JSON.stringify(value);

/** "{n} characters" with thousands separators; there is no singular form. */
export const characterCount = (n: number) => `${formatCount(n)} characters`;

export const quickLookTitle = (column: ColumnMeta) => (column.typeName ? `${column.name} · ${column.typeName}` : column.name);

// ---- process list ----

/** The grid resets when the set or order of process ids changes, not when other columns do. */
export function processDataKey(result: PageResult | null): string {
  if (!result) return "";
  return `${result.rows.length}-${mapRows(result.rows, (r) => r[0] ?? "").join(",")}`;
}

export const killTitle = (n: number) => `Terminate ${n} process${n === 1 ? "" : "es"}?`;

export const killText = (ids: readonly string[]) =>
  `Process id${ids.length > 1 ? "s" : ""}: ${ids.join(", ")}. Their open transactions will be rolled back.`;

/** The console line of a kill: the statement the core ran (its reply to kill_process), ended with ";". */
export const killLogLine = (statement: string) => `${statement};`;

export const killMenuLabel = (n: number) => (n > 1 ? `Kill ${n} processes…` : "Kill process…");

export interface Timers {
  setInterval: (f: () => void, ms: number) => unknown;
  clearInterval: (id: unknown) => void;
}

/**
 * Runs `load` every `intervalMs` while started. A tick that comes while the previous load is still running is
 * skipped, so a slow server never gets a queue of list queries behind the one it is answering.
 */
export function createRefresher(load: () => Promise<unknown>, intervalMs: number, timers: Timers) {
  let id: unknown = null;
  let running = false;
  const tick = () => {
    if (running) return;
    running = true;
    load().then(
      () => {
        running = false;
      },
      () => {
        running = false;
      },
    );
  };
  return {
    start() {
      if (id === null) id = timers.setInterval(tick, intervalMs);
    },
    stop() {
      if (id !== null) timers.clearInterval(id);
      id = null;
    },
    get active() {
      return id !== null;
    },
  };
}

// ---- item overview ----

export const overviewStatus = (n: number, mod: string) => `${formatCount(n)} items · ${mod}↵ or right-click to open`;

// ---- details pane ----

/** A text area for a value over 60 characters or holding a line break, 3 to 8 rows tall; else one line. */
export function fieldShape(value: Cell): { multiline: boolean; rows: number } {
  const text = value ?? "";
  if (text.length > 60 || /[\r\n]/.test(text)) {
    return { multiline: true, rows: Math.min(8, Math.max(3, Math.ceil(text.length / 48))) };
  }
  return { multiline: false, rows: 1 };
}

export function fieldPlaceholder(value: Cell, multiline: boolean): string | undefined {
  if (value === null) return "NULL";
  return multiline ? undefined : "EMPTY";
}

/** Whether leaving the field with `text` is an edit; null compares as the empty text. */
export const fieldChanged = (text: string, value: Cell) => text !== (value ?? "");

/** A table information value: the text "NULL" stands for no value. */
export const infoValue = (text: string): Cell => (text === "NULL" ? null : text);

export const fieldMatches = (name: string, filter: string) => filter === "" || name.toLowerCase().includes(filter.toLowerCase());

export const selectedLine = (n: number) => `${formatCount(n)} rows selected — showing the focused row`;
