// What the views of this folder need from the workspace that hosts them, and what they report back. The
// workspace's own context carries these members under the same names, so it can be handed over as it is.

import type { OpenMenu } from "../controls/ContextMenu";
import type { Cell, ColumnMeta, Driver, Filter } from "../lib/types";

export interface OpenTableOptions {
  newTab?: boolean;
  filters?: Filter[];
  view?: "data" | "structure";
}

export interface TabHost {
  sessionId: string;
  driver: Driver;
  /** The current schema (database on MySQL). */
  schema: string;
  safeMode: boolean;
  /** Appends a statement to the workspace console. */
  log: (sql: string) => void;
  toast: (text: string, isError?: boolean) => void;
  setMenu: (menu: OpenMenu | null) => void;
  openTable: (schema: string, table: string, options?: OpenTableOptions) => void;
  /** +1 when a load starts, −1 when it ends. */
  setLoading: (delta: number) => void;
}

/** The operations a tab hands the workspace; the workspace calls them on the current tab only. */
export interface TabActions {
  reload?: () => void;
  commit?: () => void;
  discard?: () => void;
  preview?: () => void;
  toggleFilters?: () => void;
  insertRow?: () => void;
  duplicate?: () => void;
  undo?: () => void;
  redo?: () => void;
  showData?: () => void;
  showStructure?: () => void;
  runCurrent?: () => void;
  runAll?: () => void;
  save?: () => void;
  beautify?: () => void;
  find?: () => void;
}

/** The focused row a tab reports for the details pane. */
export interface RowDetails {
  columns: ColumnMeta[];
  /** Values of the focused row in column order, or null when no row is focused. */
  row: Cell[] | null;
  editable: boolean;
  /** Counted as 1 when absent. */
  selectedCount?: number;
  onChange?: (column: number, value: Cell) => void;
  /** The table information as (key, value text) pairs. */
  info?: [string, string][];
}
