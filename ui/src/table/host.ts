// What the views of this folder need from the workspace that hosts them: a part of the workspace context, so
// the workspace's own context can be handed over as it is (tests hand a recording stand-in).

import type { WorkspaceContextValue } from "../workspace/context";

export type { OpenTableOptions, RowDetails, TabActions } from "../workspace/context";

export type TabHost = Pick<
  WorkspaceContextValue,
  "sessionId" | "driver" | "schema" | "safeMode" | "log" | "toast" | "setMenu" | "openTable" | "setLoading"
>;
