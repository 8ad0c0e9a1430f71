// The profile's query history and saved queries, shared by every window of the profile through storage.

import { useCallback, useEffect } from "react";
import { saveJson } from "../lib/settings/settingsStore";
import type { StorageLike } from "../lib/types";
import { addHistory as addHistoryEntry, historyKey, loadHistory, loadSavedQueries, savedKey, type HistoryEntry, type SavedQuery } from "../lib/workspace/records";
import { useMachine } from "../controls/useMachine";

interface Records {
  history: readonly HistoryEntry[];
  saved: SavedQuery[];
}

const replace = (s: Records, change: Partial<Records>): Records => ({ ...s, ...change });
const NONE = (): Records => ({ history: [], saved: [] });

export interface ProfileRecords extends Records {
  /** Records a statement as typed. */
  addHistory: (sql: string) => void;
  clearHistory: () => void;
  /** Applies `change` to the saved queries as stored now; false when the change was refused or not stored. */
  updateSaved: (change: (list: SavedQuery[]) => SavedQuery[] | null) => boolean;
}

/** `connId` "" until the session is known: nothing is read or written before. */
export function useProfileRecords(storage: StorageLike | null, connId: string): ProfileRecords {
  const [records, set, get] = useMachine(replace, NONE);

  useEffect(() => {
    if (connId !== "") set({ saved: loadSavedQueries(storage, connId), history: loadHistory(storage, connId) });
  }, [storage, connId, set]);

  // Each change is made to the list as stored now, so one window never writes back a list that lacks another
  // window's entries.
  const addHistory = useCallback(
    (sql: string) => {
      if (connId === "") return;
      const h = storage ? loadHistory(storage, connId) : get().history;
      const next = addHistoryEntry(h, sql, Date.now());
      if (next === h) return;
      set({ history: next });
      saveJson(storage, historyKey(connId), next);
    },
    [storage, connId, get, set],
  );

  const clearHistory = useCallback(() => {
    set({ history: [] });
    saveJson(storage, historyKey(connId), []);
  }, [storage, connId, set]);

  const updateSaved = useCallback(
    (change: (list: SavedQuery[]) => SavedQuery[] | null): boolean => {
      const list = change(storage ? loadSavedQueries(storage, connId) : get().saved);
      if (!list) return false;
      set({ saved: list });
      return saveJson(storage, savedKey(connId), list);
    },
    [storage, connId, get, set],
  );

  // Another window of the same profile changed the lists: show them as they are now.
  useEffect(() => {
    if (!storage || connId === "") return;
    const changed = (ev: StorageEvent) => {
      if (ev.key === savedKey(connId)) set({ saved: loadSavedQueries(storage, connId) });
      else if (ev.key === historyKey(connId)) set({ history: loadHistory(storage, connId) });
    };
    window.addEventListener("storage", changed);
    return () => window.removeEventListener("storage", changed);
  }, [storage, connId, set]);

  return { ...records, addHistory, clearHistory, updateSaved };
}
