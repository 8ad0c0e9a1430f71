// Open Anything, the schema picker and the search dialog as the workspace hosts them: they read the
// workspace's context and command client.

import type { SavedQuery } from "../lib/workspace/records";
import { useBackend, useWorkspace } from "../workspace/context";
import type { DialogBase } from "../workspace/extensions";
import { OpenAnythingDialog } from "./OpenAnythingDialog";
import { SearchDatabaseDialog } from "./SearchDatabaseDialog";

export { SchemaPicker as WorkspaceSchemaPicker } from "./SchemaPicker";

export function WorkspaceOpenAnything({ saved, onClose }: DialogBase & { saved: SavedQuery[] }) {
  const ws = useWorkspace();
  return <OpenAnythingDialog objects={ws.objects} schema={ws.schema} saved={saved} onClose={onClose} openTable={ws.openTable} openQuery={ws.openQuery} />;
}

export function WorkspaceSearchDatabase({ onClose }: DialogBase) {
  const ws = useWorkspace();
  return <SearchDatabaseDialog api={useBackend()} sessionId={ws.sessionId} schema={ws.schema} toast={ws.toast} openTable={ws.openTable} onClose={onClose} />;
}
