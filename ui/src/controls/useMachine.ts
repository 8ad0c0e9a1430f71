import { useCallback, useRef, useState } from "react";

/**
 * A view's state held by a pure reducer, read and changed at once: `current()` after a `dispatch` already sees
 * the event, so two calls in one handler (two commits from one key press) cannot both pass the same guard, and
 * a reply that arrives late reads the state of that moment rather than of the render that sent the request.
 * `dispatch` also returns the state after the event.
 */
export function useMachine<S, E>(reduce: (s: S, e: E) => S, init: () => S) {
  const ref = useRef<S | null>(null);
  if (ref.current === null) ref.current = init();
  const [, render] = useState(0);
  const dispatch = useCallback(
    (e: E): S => {
      const next = reduce(ref.current as S, e);
      if (next === ref.current) return next;
      ref.current = next;
      render((n) => n + 1);
      return next;
    },
    [reduce],
  );
  const current = useCallback(() => ref.current as S, []);
  return [ref.current, dispatch, current] as const;
}
