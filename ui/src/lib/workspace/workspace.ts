// The workspace window's state in one reducer: the session (session.ts), the tabs (tabs.ts), the open
// dialogs (dialogs.ts) and the session's open transaction (transaction.ts), with the events that touch more than
// one of them (a schema switch closes tabs, a reconnect ends a transaction), the questions before a tab or the
// window closes or the session reconnects, and the rule of when the open tabs are restored and written (`persistTabs`).
//
//   WorkspaceState, initialWorkspace(), workspaceReducer(s, event), WorkspaceEvent
//   closeQuestion(s, tabId) → "pending" | "transaction" | null, reconnectQuestion(s), closeOthers(s, keepId) → tabs
//   windowGuard(s) → {guarded, pending, transaction}, tablesToReload(s) → tab ids
//   TabsPersistence, persistTabs(p, input) → {persistence, restored?, write?}

import { closeDialog, NO_DIALOGS, openDialog, type DialogKind, type DialogsState, type OpenDialog } from "./dialogs";
import { initialSession, sessionReducer, type SessionEvent, type SessionState } from "./session";
import {
  closeOtherTabs,
  emptyTabs,
  isRestoreMoment,
  keepQueryTabs,
  pendingTotal,
  restoreTabs,
  serializeTabs,
  type TabsState,
  type WorkspaceTab,
} from "./tabs";
import { NO_TRANSACTION, transactionReducer, type TransactionEvent, type TransactionState } from "./transaction";

export interface WorkspaceState {
  session: SessionState;
  tabs: TabsState;
  dialogs: DialogsState;
  transaction: TransactionState;
}

export const initialWorkspace = (): WorkspaceState => ({ session: initialSession(), tabs: emptyTabs(), dialogs: NO_DIALOGS, transaction: NO_TRANSACTION });

export type WorkspaceEvent =
  | SessionEvent
  | TransactionEvent
  /** A change of the tab list, made by one of the operations of tabs.ts. */
  | { type: "tabs"; change: (s: TabsState) => TabsState }
  | { type: "openDialog"; dialog: OpenDialog }
  | { type: "closeDialog"; kind: DialogKind };

export function workspaceReducer(s: WorkspaceState, e: WorkspaceEvent): WorkspaceState {
  switch (e.type) {
    case "tabs": {
      const tabs = e.change(s.tabs);
      return tabs === s.tabs ? s : { ...s, tabs };
    }
    case "openDialog":
      return { ...s, dialogs: openDialog(s.dialogs, e.dialog) };
    case "closeDialog": {
      const dialogs = closeDialog(s.dialogs, e.kind);
      return dialogs === s.dialogs ? s : { ...s, dialogs };
    }
    case "transaction": {
      const transaction = transactionReducer(s.transaction, e);
      return transaction === s.transaction ? s : { ...s, transaction };
    }
    default: {
      const session = sessionReducer(s.session, e);
      if (session === s.session) return s;
      // A successful switch of the user's keeps only the query tabs and those with pending changes.
      const switched = e.type === "switchEnded" && e.ok && !e.startup;
      const next = { ...s, session, tabs: switched ? keepQueryTabs(s.tabs).state : s.tabs };
      // The session's description tells whether a transaction is open (none on a new connection).
      if (e.type !== "read" && e.type !== "reconnected") return next;
      return workspaceReducer(next, { type: "transaction", open: e.info.inTransaction === true, by: null });
    }
  }
}

/** What closing a tab asks first: its pending changes, or the transaction its statements began; null: nothing. */
export function closeQuestion(s: WorkspaceState, tabId: string): "pending" | "transaction" | null {
  if ((s.tabs.pending[tabId] ?? 0) > 0) return "pending";
  if (s.transaction.open && s.transaction.owner === tabId) return "transaction";
  return null;
}

/**
 * What Reconnect asks first: the open transaction, which ends with the old connection; null: nothing. Pending
 * edits are the page's own and stay (the current tab's reload after it asks about them itself).
 */
export const reconnectQuestion = (s: WorkspaceState): "transaction" | null => (s.transaction.open ? "transaction" : null);

/** "Close Other Tabs": the tab that began the open transaction stays, as tabs with pending changes do. */
export function closeOthers(s: WorkspaceState, keepId: string): TabsState {
  const { owner, open } = s.transaction;
  return closeOtherTabs(s.tabs, keepId, open && owner !== null ? [owner] : []).state;
}

/** The table tabs that show their rows again once a transaction has ended: those without pending changes. */
export const tablesToReload = (s: WorkspaceState): string[] =>
  s.tabs.tabs.filter((t) => t.kind === "table" && (s.tabs.pending[t.id] ?? 0) === 0).map((t) => t.id);

/** Whether the window's close asks first, and about what. */
export function windowGuard(s: WorkspaceState): { guarded: boolean; pending: number; transaction: boolean } {
  const pending = pendingTotal(s.tabs);
  return { guarded: pending > 0 || s.transaction.open, pending, transaction: s.transaction.open };
}

// ---- restoring and writing the open tabs ----

export interface TabsPersistence {
  /** The stored tabs were looked at (once per window). */
  restored: boolean;
  /** The stored form last written, so an unchanged list is not written again. */
  lastWritten: string | null;
}

export const initialPersistence = (): TabsPersistence => ({ restored: false, lastWritten: null });

export interface PersistInput {
  session: SessionState;
  tabs: TabsState;
  /** The `restoreTabs` setting. */
  enabled: boolean;
  /** The stored list; read only when the restore comes. */
  readStored: () => unknown;
  /** A query tab's text as typed, when the tab reported one. */
  liveSql: (tabId: string) => string | undefined;
}

/**
 * One look after a change of the window's state. The stored tabs are restored once the session, a schema and at
 * least one of its tables or views are known (`restored`: the tab list to show); from then on the open tabs are
 * written after every change (`write`: the text to store), only when their stored form changed.
 */
export function persistTabs(p: TabsPersistence, input: PersistInput): { persistence: TabsPersistence; restored?: TabsState; write?: string } {
  const { session, tabs } = input;
  if (!session.info) return { persistence: p };
  let persistence = p;
  if (!p.restored) {
    const { schema, objects } = session;
    if (!isRestoreMoment({ sessionKnown: true, schema, tables: objects.tables, views: objects.views })) return { persistence: p };
    persistence = { ...p, restored: true };
    if (input.enabled) {
      const next = restoreTabs(tabs, input.readStored(), { enabled: true, schema, tables: objects.tables, views: objects.views });
      if (next !== tabs) return { persistence, restored: next };
    }
  }
  const withText = tabs.tabs.map((t): WorkspaceTab => {
    const sql = t.kind === "query" ? input.liveSql(t.id) : undefined;
    return sql !== undefined ? { ...t, sql } : t;
  });
  const text = JSON.stringify(serializeTabs(withText));
  if (text === persistence.lastWritten) return { persistence };
  return { persistence: { ...persistence, lastWritten: text }, write: text };
}
