// The query tab as the workspace hosts it: it reads the workspace's context and command client.

import { useBackend, useWorkspace } from "../workspace/context";
import { workspacePlugins } from "../workspace/plugins";
import type { QueryTabProps } from "../workspace/extensions";
import { QueryTab } from "./QueryTab";

export function WorkspaceQueryTab(props: QueryTabProps) {
  // Results are written to files only where picked files can be written.
  return <QueryTab {...props} host={useWorkspace()} api={useBackend()} canExport={workspacePlugins.sqlFiles} />;
}
