// What the window knows of a transaction open on its session: after every command that may begin or end one
// (`execute`, `run_statements`) the session is asked again (lib/workspace/transaction.ts). Each tab gets a
// command client of its own that says so, so the window learns which tab began the transaction; when one ends,
// the table tabs show the committed rows again.

import { useEffect, useMemo } from "react";
import type { BackendApi } from "../frame/backend";
import type { TabActions } from "../host/contract";
import { reportingCalls, transactionWatch } from "../lib/workspace/transaction";
import { tablesToReload, type WorkspaceEvent, type WorkspaceState } from "../lib/workspace/workspace";

/** The commands after which the session may have begun or ended a transaction. */
const MAY_CHANGE_IT = ["execute", "runStatements"] as const;

export interface TransactionDeps {
  api: BackendApi;
  sessionId: string;
  dispatch: (e: WorkspaceEvent) => void;
  get: () => WorkspaceState;
  actionsOf: (tabId: string) => TabActions | undefined;
  /** Counts the transactions seen ending. */
  ended: number;
}

/** Returns the command client for the statements of one tab (null: of the window itself). */
export function useTransaction({ api, sessionId, dispatch, get, actionsOf, ended }: TransactionDeps): (tabId: string | null) => BackendApi {
  const touched = useMemo(
    () =>
      transactionWatch(
        async () => (await api.sessionInfo(sessionId)).inTransaction === true,
        (open, by) => dispatch({ type: "transaction", open, by }),
      ),
    [api, sessionId, dispatch],
  );
  // One client per tab, kept, so a hidden tab's view is not drawn again for nothing.
  const apiFor = useMemo(() => {
    const clients = new Map<string, BackendApi>();
    return (tabId: string | null) => {
      const key = tabId ?? "";
      let client = clients.get(key);
      if (!client) {
        client = reportingCalls(api, MAY_CHANGE_IT, () => touched(tabId));
        clients.set(key, client);
      }
      return client;
    };
  }, [api, touched]);

  useEffect(() => {
    if (ended === 0) return;
    for (const id of tablesToReload(get())) actionsOf(id)?.reload?.();
  }, [ended, get, actionsOf]);

  return apiFor;
}
