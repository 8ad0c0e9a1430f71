// The workspace window's state in one reducer: the session (session.ts), the tabs (tabs.ts) and the open
// dialogs (dialogs.ts), with the events that touch more than one of them (a schema switch closes tabs), and the
// rule of when the open tabs are restored and written (`persistTabs`).
//
//   WorkspaceState, initialWorkspace(), workspaceReducer(s, event), WorkspaceEvent
//   TabsPersistence, persistTabs(p, input) → {persistence, restored?, write?}

import { closeDialog, NO_DIALOGS, openDialog, type DialogKind, type DialogsState, type OpenDialog } from "./dialogs";
import { initialSession, sessionReducer, type SessionEvent, type SessionState } from "./session";
import { emptyTabs, isRestoreMoment, keepQueryTabs, restoreTabs, serializeTabs, type TabsState, type WorkspaceTab } from "./tabs";

export interface WorkspaceState {
  session: SessionState;
  tabs: TabsState;
  dialogs: DialogsState;
}

export const initialWorkspace = (): WorkspaceState => ({ session: initialSession(), tabs: emptyTabs(), dialogs: NO_DIALOGS });

export type WorkspaceEvent =
  | SessionEvent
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
    default: {
      const session = sessionReducer(s.session, e);
      if (session === s.session) return s;
      // A successful switch of the user's keeps only the query tabs and those with pending changes.
      const switched = e.type === "switchEnded" && e.ok && !e.startup;
      return { ...s, session, tabs: switched ? keepQueryTabs(s.tabs).state : s.tabs };
    }
  }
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
