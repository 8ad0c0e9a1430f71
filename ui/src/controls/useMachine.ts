// State kept by a pure reducer and read at once: `current()` after a `dispatch` already sees the event's outcome,
// before the next render, so callbacks stay stable and two calls in one handler (two commits from one key
// press) cannot both pass the same guard.

import { useCallback, useRef, useState } from "react";

export function useMachine<S, E>(reduce: (s: S, e: E) => S, init: () => S): readonly [S, (e: E) => void, () => S] {
  const ref = useRef<S | null>(null);
  if (ref.current === null) ref.current = init();
  const [state, setState] = useState<S>(ref.current);
  const dispatch = useCallback(
    (e: E) => {
      const next = reduce(ref.current as S, e);
      if (next === ref.current) return;
      ref.current = next;
      setState(next);
    },
    [reduce],
  );
  const current = useCallback(() => ref.current as S, []);
  return [state, dispatch, current] as const;
}
