// How the window hands each kind of tab its inputs: one entry per kind in `TAB_HOSTS`. A new kind of tab
// adds its rules to `TAB_KINDS` (lib/workspace/tabKinds.ts), its inputs to `TabPropsOf` (extensions.ts), an
// entry here and its view to plugins.ts; the window itself stays as it is.

import { createElement, memo, type ComponentType, type ReactNode } from "react";
import type { TabKind } from "../lib/workspace/tabKinds";
import type { WorkspaceTab } from "../lib/workspace/tabs";
import type { RowDetails, TabActions } from "./context";
import type { TabPlugins, TabPropsOf } from "./extensions";

/** The callbacks one hosted tab receives; made once per tab so hidden tabs are not re-rendered needlessly. */
export interface TabCallbacks {
  register: (actions: TabActions) => void;
  onDetails: (details: RowDetails | null) => void;
  onPending: (count: number) => void;
  onSqlChange: (sql: string) => void;
}

/** Inputs every hosted tab shares; stable, so hidden tabs are left alone by unrelated changes. */
export interface HostShared {
  onSaveQuery: (sql: string) => void;
  onExport: (tables: string[]) => void;
  onImportCsv: (table: string) => void;
  onOpenSettings: () => void;
}

export interface TabHostInputs {
  tab: WorkspaceTab;
  active: boolean;
  callbacks: TabCallbacks;
  shared: HostShared;
}

export const TAB_HOSTS: { readonly [K in TabKind]: (h: TabHostInputs) => TabPropsOf[K] } = {
  table: ({ tab, active, callbacks, shared }) => ({
    schema: tab.schema ?? "",
    table: tab.table ?? "",
    isView: tab.isView === true,
    active,
    initialFilters: tab.filters,
    initialView: tab.view,
    onDetails: callbacks.onDetails,
    register: callbacks.register,
    onPending: callbacks.onPending,
    onExport: shared.onExport,
    onImportCsv: shared.onImportCsv,
  }),
  query: ({ tab, active, callbacks, shared }) => ({
    initialSql: tab.sql ?? "",
    autoRun: tab.run === true,
    active,
    onSqlChange: callbacks.onSqlChange,
    onDetails: callbacks.onDetails,
    register: callbacks.register,
    onSaveQuery: shared.onSaveQuery,
  }),
  ai: ({ active, callbacks, shared }) => ({
    active,
    onDetails: callbacks.onDetails,
    register: callbacks.register,
    onOpenSettings: shared.onOpenSettings,
  }),
  overview: ({ callbacks }) => ({ register: callbacks.register }),
  processes: ({ callbacks }) => ({ register: callbacks.register }),
};

function hosted<K extends TabKind>(kind: K, tabs: TabPlugins, h: TabHostInputs): ReactNode {
  const view = tabs[kind] as ComponentType<TabPropsOf[K]> | undefined;
  return view ? createElement(view, TAB_HOSTS[kind](h)) : null;
}

/** One open tab's view with the inputs of its kind; nothing when this build has no view of that kind. */
export const HostedTab = memo(function HostedTab({ tabs, ...h }: TabHostInputs & { tabs: TabPlugins }) {
  return hosted(h.tab.kind, tabs, h);
});
