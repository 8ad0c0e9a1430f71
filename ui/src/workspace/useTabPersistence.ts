// Restoring the profile's stored tabs once and writing the open tabs after every change, by the rule of
// `persistTabs` (lib/workspace/workspace.ts).

import { useCallback, useEffect, useRef } from "react";
import { loadJson } from "../lib/settings/settingsStore";
import type { StorageLike } from "../lib/types";
import { tabsKey, type TabsState } from "../lib/workspace/tabs";
import { initialPersistence, persistTabs, type WorkspaceState } from "../lib/workspace/workspace";
import { settingsStore } from "../settings/store";

export interface TabPersistenceDeps {
  storage: StorageLike | null;
  get: () => WorkspaceState;
  changeTabs: (change: (s: TabsState) => TabsState) => void;
  /** A query tab's text as typed. */
  sqlOf: (tabId: string) => string | undefined;
}

/**
 * Returns `flush`, which writes the open tabs at once (before the window closes). A query tab's text reaches
 * the storage shortly after each change: `useTabHosting` renders the window again once typing pauses.
 */
export function useTabPersistence({ storage, get, changeTabs, sqlOf }: TabPersistenceDeps): () => void {
  // Restore once the session, a schema and at least one table or view are known; from then on the open tabs
  // are written after every change of the window's state (only when their stored form changed).
  const persistence = useRef(initialPersistence());
  const step = () => {
    const { session: now, tabs: open } = get();
    const next = persistTabs(persistence.current, {
      session: now,
      tabs: open,
      enabled: settingsStore.getSettings().restoreTabs,
      readStored: () => loadJson<unknown>(storage, tabsKey(now.info!.connection.id), null),
      liveSql: sqlOf,
    });
    persistence.current = next.persistence;
    if (next.restored) {
      const restored = next.restored;
      changeTabs(() => restored);
    }
    if (next.write === undefined || !now.info) return;
    try {
      storage?.setItem(tabsKey(now.info.connection.id), next.write);
    } catch {
      // a full storage keeps the tabs of this window only
    }
  };
  const latest = useRef(step);
  latest.current = step;
  useEffect(() => latest.current());
  // The window can go without a last render: its text is written as the page is left, too.
  useEffect(() => {
    const leave = () => latest.current();
    window.addEventListener("pagehide", leave);
    window.addEventListener("beforeunload", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      window.removeEventListener("beforeunload", leave);
    };
  }, []);
  return useCallback(() => latest.current(), []);
}
