// How tab kinds, hosted dialogs and the details pane plug into the workspace window. Each kind of tab is a
// component that receives the inputs below; each dialog receives what the workspace gives it. The window
// offers an entry point (toolbar button, menu item, action) only when the view behind it is present, so a
// view that is not built yet leaves no dead control behind. `plugins.ts` holds the one table of what is present.

import type { ComponentType } from "react";
import type { ConnectionConfig, Filter } from "../lib/types";
import type { SavedQuery } from "../lib/workspace/records";
import type { TabKind } from "../lib/workspace/tabKinds";
import type { RowDetails, TabActions } from "./context";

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

/** The view of each kind of tab present in this build. */
export type TabPlugins = { [K in TabKind]?: ComponentType<TabPropsOf[K]> };

export interface DialogBase {
  onClose: () => void;
}

export interface BackupDialogProps extends DialogBase {
  mode: "backup" | "restore";
  /** The session's profile only. */
  profiles: ConnectionConfig[];
  start: ConnectionConfig;
  /** The summary after a success, or the failure of a run whose dialog was closed meanwhile. */
  onDone: (result: string, failed?: boolean) => void;
}

export interface SchemaPickerProps extends DialogBase {
  title: string;
  schemas: readonly string[];
  current: string;
  onPick: (name: string) => void;
}

export interface DialogPlugins {
  /** `startPage`: "ai" when the assistant asks, else the first page. */
  settings?: ComponentType<DialogBase & { startPage?: string }>;
  search?: ComponentType<DialogBase>;
  export?: ComponentType<DialogBase & { tables: string[] }>;
  importCsv?: ComponentType<DialogBase & { table: string | null }>;
  importSql?: ComponentType<DialogBase>;
  backup?: ComponentType<BackupDialogProps>;
  openAnything?: ComponentType<DialogBase & { saved: SavedQuery[] }>;
  schemaPicker?: ComponentType<SchemaPickerProps>;
}

export interface WorkspacePlugins {
  tabs: TabPlugins;
  dialogs: DialogPlugins;
  /** The right panel; it shows the current tab's latest report. */
  details?: ComponentType<{ details: RowDetails | null }>;
  /** Whether the query tab runs its text (entries that open a query to run it at once need this). */
  queryRuns: boolean;
  /** Whether SQL files can be picked and read (the file dialog and file commands). */
  sqlFiles: boolean;
}
