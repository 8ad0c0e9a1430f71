// The query tab as the workspace hosts it: it reads the workspace's context and command client.

import { useBackend, useWorkspace } from "../host/context";
import type { QueryTabProps } from "../host/contract";
import { QueryTab } from "./QueryTab";

export function WorkspaceQueryTab(props: QueryTabProps) {
  return <QueryTab {...props} host={useWorkspace()} api={useBackend()} />;
}
