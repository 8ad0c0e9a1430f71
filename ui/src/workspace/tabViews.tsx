// The one table of tab views: for each kind of tab, the view that shows it and how the window fills in that
// view's inputs. A new kind of tab is one entry here, plus its rules in `TAB_KINDS` (lib/workspace/tabKinds.ts)
// and its inputs in `TabPropsOf` (host/contract.ts); the compiler asks for each of them.

import { createElement, memo, type ComponentType } from "react";
import { WorkspaceAskAiTab } from "../assistant/plugIn";
import type { RowDetails, TabActions, TabPropsOf } from "../host/contract";
import { WorkspaceOverviewTab, WorkspaceProcessTab } from "../inspect/plugIn";
import type { TabKind } from "../lib/workspace/tabKinds";
import type { WorkspaceTab } from "../lib/workspace/tabs";
import { WorkspaceQueryTab } from "../query/plugIn";
import { WorkspaceTableTab } from "../table/plugIn";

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

export interface TabView<K extends TabKind> {
  view: ComponentType<TabPropsOf[K]>;
  inputs: (h: TabHostInputs) => TabPropsOf[K];
}

export type TabViews = { readonly [K in TabKind]: TabView<K> };

export const TAB_VIEWS: TabViews = {
  table: {
    view: WorkspaceTableTab,
    inputs: ({ tab, active, callbacks, shared }) => ({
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
  },
  query: {
    view: WorkspaceQueryTab,
    inputs: ({ tab, active, callbacks, shared }) => ({
      initialSql: tab.sql ?? "",
      autoRun: tab.run === true,
      active,
      onSqlChange: callbacks.onSqlChange,
      onDetails: callbacks.onDetails,
      register: callbacks.register,
      onSaveQuery: shared.onSaveQuery,
    }),
  },
  ai: {
    view: WorkspaceAskAiTab,
    inputs: ({ active, callbacks, shared }) => ({
      active,
      onDetails: callbacks.onDetails,
      register: callbacks.register,
      onOpenSettings: shared.onOpenSettings,
    }),
  },
  overview: { view: WorkspaceOverviewTab, inputs: ({ callbacks }) => ({ register: callbacks.register }) },
  processes: { view: WorkspaceProcessTab, inputs: ({ callbacks }) => ({ register: callbacks.register }) },
};

function hosted<K extends TabKind>(kind: K, views: TabViews, h: TabHostInputs) {
  const entry = views[kind] as TabView<K>;
  return createElement(entry.view, entry.inputs(h));
}

/** One open tab's view with the inputs of its kind. */
export const HostedTab = memo(function HostedTab({ views, ...h }: TabHostInputs & { views: TabViews }) {
  return hosted(h.tab.kind, views, h);
});
