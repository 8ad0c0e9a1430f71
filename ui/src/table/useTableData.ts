// The hooks the table tab is made of: its state machine (`lib/tableData/tabState.ts`) with the page loads it asks
// for, the table's information for the details pane, and the wait for a cell or field still being typed in.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { useMachine } from "../controls/useMachine";
import { errorText, type BackendApi } from "../frame/backend";
import { initialTabState, tabReducer, type TabEvent, type TabState } from "../lib/tableData/tabState";
import type { TabHost } from "../host/contract";

/** The tab's state, with each load it asks for run against the core and its outcome reported back. */
export function useTableData(a: {
  api: BackendApi;
  host: TabHost;
  /** Read once, on the first render. */
  init: () => Parameters<typeof initialTabState>[0];
}): readonly [TabState, (e: TabEvent) => void, () => TabState] {
  const { api } = a;
  const [state, dispatch, current] = useMachine(tabReducer, () => initialTabState(a.init()));
  const hostRef = useRef(a.host);
  hostRef.current = a.host;

  const seq = state.load.seq;
  useEffect(() => {
    const h = hostRef.current;
    const { schema, table, load, structure: known } = current();
    const { query } = load;
    h.setLoading(1);
    // The structure is kept as soon as it arrives, so the structure side shows even when the page cannot load
    // (a broken view, no right to read the rows).
    const structureLoad = known
      ? Promise.resolve(known)
      : api.tableStructure(h.sessionId, schema, table).then((s) => {
          dispatch({ type: "structureLoaded", seq, structure: s });
          return s;
        });
    Promise.all([api.fetchTable(h.sessionId, query), structureLoad])
      .then(
        ([data]) => {
          if (current().load.seq !== seq) return;
          h.log(data.sql);
          dispatch({ type: "loaded", seq, data });
        },
        (e: unknown) => dispatch({ type: "loadFailed", seq, error: errorText(e) }),
      )
      .finally(() => h.setLoading(-1));
  }, [api, seq, current, dispatch]);

  return [state, dispatch, current] as const;
}

/**
 * The table's information pairs for the details pane, read while the tab is current and nothing is known;
 * `forget` reads them again. Only the newest request's answer is kept, so an answer that was on its way while
 * the structure changed cannot bring back the old information.
 */
export function useTableInfo(api: BackendApi, host: TabHost, schema: string, table: string, active: boolean) {
  const [info, setInfo] = useState<[string, string][] | null>(null);
  const [tick, setTick] = useState(0);
  const seqRef = useRef(0);
  const hostRef = useRef(host);
  hostRef.current = host;
  useEffect(() => {
    if (!active || info !== null) return;
    const seq = ++seqRef.current;
    api.tableInfo(hostRef.current.sessionId, schema, table).then(
      (pairs) => seq === seqRef.current && setInfo(pairs),
      () => seq === seqRef.current && setInfo([]),
    );
  }, [active, info, tick, api, schema, table]);
  const forget = useCallback(() => {
    setInfo(null);
    setTick((t) => t + 1);
  }, []);
  return [info, forget] as const;
}

const TYPING = ".g-editor, .details-view .field input, .details-view .field textarea";

/**
 * A cell or details field still being typed in holds an edit the buffer has not seen yet. `flush(then)` leaves
 * it, which records the edit, and runs `then` once that edit has rendered; it returns false when nothing was
 * being typed (the caller goes on at once).
 */
export function useFlushTyping(root: RefObject<HTMLElement | null>) {
  const afterFlush = useRef<(() => void) | null>(null);
  const [flushes, setFlushes] = useState(0);
  useEffect(() => {
    const then = afterFlush.current;
    afterFlush.current = null;
    then?.();
  }, [flushes]);
  return (then: () => void): boolean => {
    const el = document.activeElement;
    if (!(el instanceof HTMLElement) || !el.matches(TYPING)) return false;
    if (el.classList.contains("g-editor") && !root.current?.contains(el)) return false;
    afterFlush.current = then;
    el.blur();
    setFlushes((n) => n + 1);
    return true;
  };
}
