import { useCallback, useEffect, useRef, useState } from "react";
import { backend, errorText } from "./backend";
import { ActionDeduper, type ActionSource } from "./dedupe";
import { InterimTables } from "./InterimTables";
import { shell } from "./shell";
import type { SessionInfo } from "./types";

// The workspace of one session, in a window labelled "ws-" and the session id.
export function WorkspaceWindow({ sessionId }: { sessionId: string }) {
  const [info, setInfo] = useState<SessionInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [lastAction, setLastAction] = useState<string | null>(null);
  const deduper = useRef(new ActionDeduper());
  const tableAction = useRef<(id: string) => void>(() => {});

  useEffect(() => {
    let live = true;
    backend.sessionInfo(sessionId).then(
      (s) => live && setInfo(s),
      (e: unknown) => live && setFailure(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [sessionId]);

  const closeWindow = useCallback(() => {
    // The core releases the session when the window is gone.
    void shell.close();
  }, []);

  const runAction = useCallback(
    (id: string, source: ActionSource) => {
      if (!deduper.current.accept(id, source, performance.now())) return;
      setLastAction(id);
      switch (id) {
        case "new_connection":
          void shell.emitTo("main", "menu", id);
          void backend.showWelcome();
          return;
        case "disconnect":
          closeWindow();
          return;
        default:
          tableAction.current(id);
          return;
      }
    },
    [closeWindow],
  );

  useEffect(
    () =>
      shell.listen("menu", (payload) => {
        if (typeof payload === "string" && payload !== "connections") runAction(payload, "menu");
      }),
    [runAction],
  );

  return (
    <main className="workspace" data-last-action={lastAction ?? undefined}>
      <div className="toolbar">
        <button type="button" className="btn" onClick={() => void backend.showWelcome()}>
          Open connection list
        </button>
        <button type="button" className="btn" onClick={closeWindow}>
          Close connection
        </button>
      </div>
      <section className="workspace-body">
        {failure !== null ? (
          <div className="workspace-failure">
            <p>{failure}</p>
            <button type="button" className="btn" onClick={closeWindow}>
              Close window
            </button>
          </div>
        ) : info ? (
          <InterimTables info={info} actionsRef={tableAction} />
        ) : (
          <p className="muted">Connecting…</p>
        )}
      </section>
    </main>
  );
}
