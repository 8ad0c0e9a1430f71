// The item overview and the process list as the workspace hosts them: each reads the workspace's context and
// command client.

import { useBackend, useWorkspace } from "../host/context";
import type { ItemTabProps } from "../host/contract";
import { ItemOverviewTab } from "./ItemOverviewTab";
import { ProcessListTab } from "./ProcessListTab";

export function WorkspaceOverviewTab({ register }: ItemTabProps) {
  return <ItemOverviewTab host={useWorkspace()} api={useBackend()} register={register} />;
}

export function WorkspaceProcessTab({ register }: ItemTabProps) {
  return <ProcessListTab host={useWorkspace()} api={useBackend()} register={register} />;
}
