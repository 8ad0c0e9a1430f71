// The workspace's shared state and command client as React contexts, read by every view inside a workspace
// window (the window provides them; tests hand their own).

import { createContext, useContext } from "react";
import { backend, type BackendApi } from "../frame/backend";
import type { WorkspaceContextValue } from "./contract";

export const WorkspaceContext = createContext<WorkspaceContextValue | null>(null);

/** The workspace's shared state; only for views inside a workspace window. */
export function useWorkspace(): WorkspaceContextValue {
  const ctx = useContext(WorkspaceContext);
  if (!ctx) throw new Error("useWorkspace outside a workspace window");
  return ctx;
}

/** The command client of the views inside a workspace. */
export const BackendContext = createContext<BackendApi>(backend);
export const useBackend = () => useContext(BackendContext);
