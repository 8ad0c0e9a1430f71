// The table data tab, the item overview and the process list as the workspace hosts them: each reads the
// workspace's context and command client and hands them to the view.

import { useBackend, useWorkspace } from "../workspace/context";
import { workspacePlugins } from "../workspace/plugins";
import type { ItemTabProps, TableTabProps } from "../workspace/extensions";
import { ItemOverviewTab } from "../inspect/ItemOverviewTab";
import { ProcessListTab } from "../inspect/ProcessListTab";
import { TableDataTab } from "./TableDataTab";

export function WorkspaceTableTab(props: TableTabProps) {
  const offers = {
    exportPage: workspacePlugins.sqlFiles,
    importCsv: workspacePlugins.dialogs.importCsv !== undefined,
    exportDialog: workspacePlugins.dialogs.export !== undefined,
  };
  return <TableDataTab {...props} host={useWorkspace()} api={useBackend()} offers={offers} />;
}

export function WorkspaceOverviewTab({ register }: ItemTabProps) {
  return <ItemOverviewTab host={useWorkspace()} api={useBackend()} register={register} />;
}

export function WorkspaceProcessTab({ register }: ItemTabProps) {
  return <ProcessListTab host={useWorkspace()} api={useBackend()} register={register} />;
}
