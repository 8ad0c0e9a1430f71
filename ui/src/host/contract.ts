// The contract between the workspace window and the views it hosts: what the window hands every tab, dialog
// and the details pane, and what tabs hand back. It sits below both sides, so a view never imports the window
// or another view to learn it, and the window reaches the views only through its table of tab views
// (workspace/tabViews.tsx) and of dialogs (workspace/dialogHosts.tsx).

import type { OpenMenu } from "../controls/ContextMenu";
import type { ColumnMeta, Driver, Filter, SchemaObjects } from "../lib/types";
import type { SavedQuery } from "../lib/workspace/records";
import type { OpenTableOptions } from "../lib/workspace/tabs";

export type { OpenTableOptions };

/** What the workspace window shares with every view inside it. */
export interface WorkspaceContextValue {
  /** The session id for every command. */
  sessionId: string;
  /** The profile's id, the suffix of the stored lists' keys. */
  connId: string;
  driver: Driver;
  /** The current schema (a database on MySQL). */
  schema: string;
  /** The current schema's objects. */
  objects: SchemaObjects;
  safeMode: boolean;
  /** A transaction is open on the session (begun in a query tab): what is written now is not committed yet. */
  inTransaction: boolean;
  /** Writes a statement the page runs to the console. */
  log: (sql: string) => void;
  /** Records a statement as typed in the profile's query history. */
  addHistory: (sql: string) => void;
  toast: (text: string, isError?: boolean) => void;
  /** Opens the context menu; null closes it. */
  setMenu: (menu: OpenMenu | null) => void;
  openTable: (schema: string, table: string, options?: OpenTableOptions) => void;
  openQuery: (sql: string, title?: string, run?: boolean) => void;
  /** Adds 1 or −1 to the loading counter; the progress bar runs while it is above 0. */
  setLoading: (delta: number) => void;
}

/** What the table tab, the structure editor and the item tabs need of the workspace: a part of its context. */
export type TabHost = Pick<
  WorkspaceContextValue,
  "sessionId" | "driver" | "schema" | "safeMode" | "inTransaction" | "log" | "toast" | "setMenu" | "openTable" | "setLoading"
>;

/** The focused row a tab reports for the details pane. */
export interface RowDetails {
  columns: ColumnMeta[];
  /** The focused row's values in column order, or null with no focused row. */
  row: (string | null)[] | null;
  editable: boolean;
  /** Selected rows; 1 when absent. */
  selectedCount?: number;
  /** Applies an edit of one value of the focused row. */
  onChange?: (columnIndex: number, value: string | null) => void;
  /** The table information as (key, value) pairs. */
  info?: [string, string][];
}

/**
 * The operations a tab registers with the workspace. The workspace calls them on the current tab only; an
 * operation the tab lacks does nothing (`reload` falls back to reloading the object list).
 */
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
  save?: () => void;
  runCurrent?: () => void;
  runAll?: () => void;
  beautify?: () => void;
  find?: () => void;
}

// ---- the inputs of each kind of tab ----

interface HostedTabBase {
  /** Hands the workspace the tab's operations; call again after each update (the newest record counts). */
  register: (actions: TabActions) => void;
}

export interface TableTabProps extends HostedTabBase {
  schema: string;
  table: string;
  isView: boolean;
  /** This is the current tab. */
  active: boolean;
  initialFilters?: Filter[];
  initialView?: "data" | "structure";
  onDetails: (details: RowDetails | null) => void;
  /** The number of pending changes; above 0 makes a preview tab a kept one. */
  onPending: (count: number) => void;
  /** Opens the export dialog preselecting these tables. */
  onExport: (tables: string[]) => void;
  /** Opens the CSV import for this table. */
  onImportCsv: (table: string) => void;
}

export interface QueryTabProps extends HostedTabBase {
  initialSql: string;
  /** Run all statements once after opening. */
  autoRun: boolean;
  active: boolean;
  /** Every text change; the workspace keeps it as the tab's text. */
  onSqlChange: (sql: string) => void;
  onDetails: (details: RowDetails | null) => void;
  /** Opens the save-query dialog with the editor's text. */
  onSaveQuery: (sql: string) => void;
}

export interface AssistantTabProps extends HostedTabBase {
  active: boolean;
  onDetails: (details: RowDetails | null) => void;
  /** Opens the settings dialog at its assistant page. */
  onOpenSettings: () => void;
}

/** The item overview and process list tabs. */
export type ItemTabProps = HostedTabBase;

/** The inputs of each kind of tab's view (see `TAB_KINDS` in lib/workspace/tabKinds.ts). */
export interface TabPropsOf {
  table: TableTabProps;
  query: QueryTabProps;
  ai: AssistantTabProps;
  overview: ItemTabProps;
  processes: ItemTabProps;
}

// ---- the inputs of the hosted dialogs ----

export interface DialogBase {
  onClose: () => void;
}

export interface SchemaPickerProps extends DialogBase {
  title: string;
  schemas: readonly string[];
  current: string;
  onPick: (name: string) => void;
}

export interface OpenAnythingProps extends DialogBase {
  saved: SavedQuery[];
}
