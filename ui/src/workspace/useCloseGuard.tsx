// The workspace window's close guard: while any tab holds changes not yet committed, or a transaction begun in a
// query tab is open, the core does not close the window (the window manager's close button, Close Window,
// Close connection, Disconnect, quitting) but sends the page "close-requested", and the page asks the same
// question as closing such a tab. Cancel keeps the window, the edits and the transaction; the other answer lifts
// the guard and closes the window, writing nothing (the server rolls an open transaction back when the
// session's connection closes).

import { useEffect, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog } from "../controls/Modal";
import type { BackendApi } from "../frame/backend";
import type { ShellBridge } from "../frame/shell";
import type { windowGuard } from "../lib/workspace/workspace";
import { TransactionQuestion } from "./TransactionQuestion";

export const CLOSE_REQUESTED = "close-requested";

type GuardApi = Pick<BackendApi, "setCloseGuard">;

/** Keeps the core's guard in step with `guard` (what the window holds) and draws the question. */
export function useCloseGuard({ api, bridge, sessionId, guard }: { api: GuardApi; bridge: ShellBridge; sessionId: string; guard: ReturnType<typeof windowGuard> }): ReactNode {
  const [asking, setAsking] = useState(false);
  const { guarded } = guard;
  const guardedRef = useRef(guarded);
  guardedRef.current = guarded;
  // What the core was last told; it starts unguarded.
  const told = useRef(false);
  const closing = useRef(false);

  useEffect(() => {
    if (closing.current || told.current === guarded) return;
    told.current = guarded;
    void api.setCloseGuard(sessionId, guarded).catch(() => {
      told.current = !guarded;
    });
  }, [api, sessionId, guarded]);

  const closeNow = () => {
    closing.current = true;
    setAsking(false);
    // Lifted first, so the close that follows is not refused again; a failed lift only asks again.
    void api
      .setCloseGuard(sessionId, false)
      .catch(() => undefined)
      .then(() => bridge.close());
  };
  const closeRef = useRef(closeNow);
  closeRef.current = closeNow;

  useEffect(
    () =>
      bridge.listen(CLOSE_REQUESTED, () => {
        // A guard left from before the page was loaded again has nothing to keep.
        if (!guardedRef.current) closeRef.current();
        else setAsking(true);
      }),
    [bridge],
  );

  if (!asking) return null;
  const cancel = () => setAsking(false);
  if (guard.transaction) return <TransactionQuestion about="window" withEdits={guard.pending > 0} onCancel={cancel} onConfirm={closeNow} />;
  return (
    <ConfirmDialog title="Discard uncommitted changes?" width={400} action="Discard & Close" focus="cancel" onCancel={cancel} onConfirm={closeNow}>
      <p className="centered">This window has changes that haven’t been committed.</p>
    </ConfirmDialog>
  );
}
