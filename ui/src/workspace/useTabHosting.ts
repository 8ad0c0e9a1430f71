// What the window keeps of each open tab beside the tab list: the operations it registered, its callbacks,
// its latest details report and a query tab's text as typed. What a closed tab leaves behind is forgotten.

import { useCallback, useEffect, useRef, useState } from "react";
import { setPending, type TabsState, type WorkspaceTab } from "../lib/workspace/tabs";
import type { RowDetails, TabActions } from "../host/contract";
import type { TabCallbacks } from "./tabViews";

/** How long after a query tab's last change its text is written. */
export const SQL_WRITE_DELAY_MS = 400;

export interface TabHosting {
  /** The stable callbacks of one tab. */
  callbacksFor: (id: string) => TabCallbacks;
  /** The operations a tab registered last. */
  actionsOf: (id: string) => TabActions | undefined;
  /** A query tab's text as typed, if it reported any. */
  sqlOf: (id: string) => string | undefined;
  details: Readonly<Record<string, RowDetails | null>>;
}

export function useTabHosting(tabs: readonly WorkspaceTab[], changeTabs: (change: (s: TabsState) => TabsState) => void): TabHosting {
  const actions = useRef(new Map<string, TabActions>());
  const callbacks = useRef(new Map<string, TabCallbacks>());
  const tabSql = useRef(new Map<string, string>());
  const [details, setDetails] = useState<Readonly<Record<string, RowDetails | null>>>({});
  const [, setSqlTick] = useState(0);
  const sqlTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(sqlTimer.current), []);

  useEffect(() => {
    const open = new Set(tabs.map((t) => t.id));
    for (const map of [actions.current, tabSql.current, callbacks.current]) for (const id of [...map.keys()]) if (!open.has(id)) map.delete(id);
    setDetails((d) => {
      const gone = Object.keys(d).filter((id) => !open.has(id));
      if (gone.length === 0) return d;
      const next = { ...d };
      for (const id of gone) delete next[id];
      return next;
    });
  }, [tabs]);

  const callbacksFor = (id: string): TabCallbacks => {
    let c = callbacks.current.get(id);
    if (!c) {
      c = {
        register: (a) => void actions.current.set(id, a),
        onDetails: (d) => setDetails((all) => (all[id] === d ? all : { ...all, [id]: d })),
        onPending: (n) => changeTabs((s) => setPending(s, id, n)),
        onSqlChange: (sql) => {
          tabSql.current.set(id, sql);
          // One render once typing pauses, so the text is written soon after each change.
          window.clearTimeout(sqlTimer.current);
          sqlTimer.current = window.setTimeout(() => setSqlTick((n) => n + 1), SQL_WRITE_DELAY_MS);
        },
      };
      callbacks.current.set(id, c);
    }
    return c;
  };
  const actionsOf = useCallback((id: string) => actions.current.get(id), []);
  const sqlOf = useCallback((id: string) => tabSql.current.get(id), []);
  return { callbacksFor, actionsOf, sqlOf, details };
}
