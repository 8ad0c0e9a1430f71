// The table data tab as the workspace hosts it: it reads the workspace's context and command client.

import { useBackend, useWorkspace } from "../host/context";
import type { TableTabProps } from "../host/contract";
import { TableDataTab } from "./TableDataTab";

export function WorkspaceTableTab(props: TableTabProps) {
  return <TableDataTab {...props} host={useWorkspace()} api={useBackend()} />;
}
