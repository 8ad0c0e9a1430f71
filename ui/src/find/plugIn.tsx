// Open Anything, the schema picker and the search dialog as the workspace hosts them: they read the
// workspace's context and command client.

import { useBackend, useWorkspace } from "../host/context";
import type { DialogBase, OpenAnythingProps } from "../host/contract";
import { OpenAnythingDialog } from "./OpenAnythingDialog";
import { SearchDatabaseDialog } from "./SearchDatabaseDialog";

export { SchemaPicker as WorkspaceSchemaPicker } from "./SchemaPicker";

export function WorkspaceOpenAnything({ saved, onClose }: OpenAnythingProps) {
  const ws = useWorkspace();
  return <OpenAnythingDialog objects={ws.objects} schema={ws.schema} saved={saved} onClose={onClose} openTable={ws.openTable} openQuery={ws.openQuery} />;
}

export function WorkspaceSearchDatabase({ onClose }: DialogBase) {
  const ws = useWorkspace();
  return <SearchDatabaseDialog api={useBackend()} sessionId={ws.sessionId} schema={ws.schema} toast={ws.toast} openTable={ws.openTable} onClose={onClose} />;
}
