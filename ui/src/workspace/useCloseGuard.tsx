// The workspace window's close guard: while any tab holds changes not yet committed, the core does not close
// the window (the window manager's close button, Close Window, Disconnect, quitting) but sends the page
// "close-requested", and the page asks the same question as closing such a tab. Cancel keeps the window and
// the edits; Discard lifts the guard and closes the window, writing nothing.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog } from "../controls/Modal";
import type { BackendApi } from "../frame/backend";
import type { ShellBridge } from "../frame/shell";

export const CLOSE_REQUESTED = "close-requested";

type GuardApi = Pick<BackendApi, "setCloseGuard">;

/** Keeps the core's guard in step with `pending` (the window's pending changes) and draws the question. */
export function useCloseGuard({ api, bridge, sessionId, pending }: { api: GuardApi; bridge: ShellBridge; sessionId: string; pending: number }): ReactNode {
  const [asking, setAsking] = useState(false);
  const guarded = pending > 0;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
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
        if (pendingRef.current === 0) closeRef.current();
        else setAsking(true);
      }),
    [bridge],
  );

  if (!asking) return null;
  return (
    <ConfirmDialog
      title="Discard uncommitted changes?"
      width={400}
      action="Discard & Close"
      focus="cancel"
      onCancel={() => setAsking(false)}
      onConfirm={closeNow}
    >
      <p className="centered">This window has changes that haven’t been committed.</p>
    </ConfirmDialog>
  );
}
