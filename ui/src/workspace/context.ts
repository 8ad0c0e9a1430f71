// What the workspace window hands every tab and dialog inside it, and what tabs hand back.

import { createContext, useContext } from "react";
import type { OpenMenu } from "../controls/ContextMenu";
import { backend, type BackendApi } from "../frame/backend";
import type { OpenTableOptions } from "../lib/workspace/tabs";
import type { ColumnMeta, Driver, SchemaObjects } from "../lib/types";

export type { OpenTableOptions };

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

export const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

/** The workspace's shared state; only for views inside a workspace window. */
export function useWorkspace(): WorkspaceContextValue {
  const ctx = useContext(WorkspaceContext);
  if (!ctx) throw new Error("useWorkspace outside a workspace window");
  return ctx;
}

/** The command client of the views inside a workspace (tests hand the window their own). */
export const BackendContext = createContext<BackendApi>(backend);
export const useBackend = () => useContext(BackendContext);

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
