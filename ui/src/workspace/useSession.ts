// The session's commands feeding the window's reducer: start-up (session, schema list, starting schema), the
// schema's objects, a schema switch and a reconnect. Which answer still counts is decided by the reducer
// (lib/workspace/session.ts); this hook only asks and reports.

import { useCallback, useEffect } from "react";
import { errorText, type BackendApi } from "../frame/backend";
import type { ShellBridge } from "../frame/shell";
import type { SessionInfo } from "../frame/types";
import { schemaSwitchLine, startingSchema, windowTitle } from "../lib/workspace/frame";
import { switchDecision } from "../lib/workspace/session";
import { currentTab, pendingTotal } from "../lib/workspace/tabs";
import type { WorkspaceEvent, WorkspaceState } from "../lib/workspace/workspace";
import type { TabActions } from "../host/contract";

export interface SessionDeps {
  api: BackendApi;
  bridge: ShellBridge;
  sessionId: string;
  dispatch: (e: WorkspaceEvent) => void;
  /** The newest state. */
  get: () => WorkspaceState;
  showToast: (text: string, isError?: boolean) => void;
  /** Writes a statement to the console. */
  log: (sql: string) => void;
  actionsOf: (tabId: string) => TabActions | undefined;
  /** The schema shown; its objects are read whenever it changes. */
  schema: string;
}

export function useSession({ api, bridge, sessionId, dispatch, get, showToast, log, actionsOf, schema }: SessionDeps) {
  // ---- start-up ----
  useEffect(() => {
    let alive = true;
    (async () => {
      let info: SessionInfo;
      try {
        info = await api.sessionInfo(sessionId);
      } catch (e) {
        if (alive) dispatch({ type: "failed", error: errorText(e) });
        return;
      }
      if (!alive) return;
      dispatch({ type: "read", info });
      let list: string[];
      try {
        list = await api.listSchemas(sessionId);
      } catch (e) {
        if (alive) dispatch({ type: "failed", error: errorText(e) });
        return;
      }
      if (!alive) return;
      dispatch({ type: "schemas", list });
      const start = startingSchema(info.schema, list);
      if (start !== "" && start !== info.schema) {
        dispatch({ type: "switchStarted", name: start, startup: true });
        let ok = true;
        try {
          await api.setSchema(sessionId, start);
        } catch {
          // the session keeps its own schema; the workspace still shows the starting one
          ok = false;
        }
        dispatch({ type: "switchEnded", name: start, ok, startup: true });
      }
      if (!alive) return;
      dispatch({ type: "shown", name: start });
      bridge.setTitle(windowTitle(info.connection.name)).catch(() => {});
    })();
    return () => {
      alive = false;
    };
  }, [api, bridge, sessionId, dispatch]);

  // ---- objects ----
  const loadObjects = useCallback(() => {
    const wanted = get().session.schema;
    if (wanted === "") return;
    dispatch({ type: "objectsAsked" });
    const seq = get().session.objectsAsked;
    api.listObjects(sessionId, wanted).then(
      (objects) => dispatch({ type: "objectsAnswered", seq, schema: wanted, objects }),
      (e: unknown) => {
        showToast(errorText(e), true);
        dispatch({ type: "objectsAnswered", seq, schema: wanted, objects: null });
      },
    );
  }, [api, sessionId, showToast, get, dispatch]);

  useEffect(() => {
    if (schema !== "") loadObjects();
  }, [schema, loadObjects]);

  useEffect(() => {
    const refresh = () => loadObjects();
    window.addEventListener("tabulo:refresh-objects", refresh);
    return () => window.removeEventListener("tabulo:refresh-objects", refresh);
  }, [loadObjects]);

  // ---- schema switch, reconnect ----
  // One switch at a time: a second one while the first waits on the connection is ignored, so replies cannot
  // land out of order and leave the page showing another schema than the session's.
  const switchSchema = useCallback(
    async (name: string) => {
      const now = get();
      const decision = switchDecision(now.session, name, pendingTotal(now.tabs));
      if (decision === "refuse") showToast("Commit or discard pending changes first", true);
      if (decision !== "go") return;
      dispatch({ type: "switchStarted", name });
      try {
        await api.setSchema(sessionId, name);
      } catch (e) {
        dispatch({ type: "switchEnded", name, ok: false });
        showToast(errorText(e), true);
        return;
      }
      log(schemaSwitchLine(get().session.info?.connection.driver ?? "postgres", name));
      dispatch({ type: "switchEnded", name, ok: true });
    },
    [api, sessionId, log, showToast, get, dispatch],
  );

  const reconnect = useCallback(async () => {
    dispatch({ type: "loading", delta: 1 });
    try {
      const next = await api.reconnect(sessionId);
      dispatch({ type: "reconnected", info: next });
      showToast("Reconnected");
      loadObjects();
      const t = currentTab(get().tabs);
      if (t) actionsOf(t.id)?.reload?.();
    } catch (e) {
      showToast(errorText(e), true);
    } finally {
      dispatch({ type: "loading", delta: -1 });
    }
  }, [api, sessionId, loadObjects, showToast, get, dispatch, actionsOf]);

  return { loadObjects, switchSchema, reconnect };
}
