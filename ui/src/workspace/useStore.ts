// State kept by a pure reducer, with a reader of the newest state for callbacks that must stay stable: the
// reader sees each event's outcome at once, before the next render.

import { useCallback, useRef, useState } from "react";

export function useStore<S, E>(reducer: (s: S, e: E) => S, init: () => S): [S, (e: E) => void, () => S] {
  const latest = useRef<S | null>(null);
  if (latest.current === null) latest.current = init();
  const [state, setState] = useState<S>(latest.current);
  const dispatch = useCallback(
    (e: E) => {
      const next = reducer(latest.current as S, e);
      if (next === latest.current) return;
      latest.current = next;
      setState(next);
    },
    [reducer],
  );
  const get = useCallback(() => latest.current as S, []);
  return [state, dispatch, get];
}
