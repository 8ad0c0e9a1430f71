// Restoring the profile's stored tabs once and writing the open tabs after every change, by the rule of
// `persistTabs` (lib/workspace/workspace.ts).

import { useEffect, useRef } from "react";
import { loadJson } from "../lib/settings/settingsStore";
import type { StorageLike } from "../lib/types";
import { tabsKey, type TabsState } from "../lib/workspace/tabs";
import { initialPersistence, persistTabs, type WorkspaceState } from "../lib/workspace/workspace";
import { settingsStore } from "../settings/store";
import type { WorkspacePlugins } from "./extensions";

export interface TabPersistenceDeps {
  storage: StorageLike | null;
  plugins: WorkspacePlugins;
  get: () => WorkspaceState;
  changeTabs: (change: (s: TabsState) => TabsState) => void;
  /** A query tab's text as typed. */
  sqlOf: (tabId: string) => string | undefined;
}

export function useTabPersistence({ storage, plugins, get, changeTabs, sqlOf }: TabPersistenceDeps) {
  // Restore once the session, a schema and at least one table or view are known; from then on the open tabs
  // are written after every change of the window's state (only when their stored form changed).
  const persistence = useRef(initialPersistence());
  useEffect(() => {
    const { session: now, tabs: open } = get();
    const step = persistTabs(persistence.current, {
      session: now,
      tabs: open,
      enabled: settingsStore.getSettings().restoreTabs,
      readStored: () => loadJson<unknown>(storage, tabsKey(now.info!.connection.id), null),
      canShow: (kind) => plugins.tabs[kind] !== undefined,
      liveSql: sqlOf,
    });
    persistence.current = step.persistence;
    if (step.restored) {
      const restored = step.restored;
      changeTabs(() => restored);
    }
    if (step.write === undefined || !now.info) return;
    try {
      storage?.setItem(tabsKey(now.info.connection.id), step.write);
    } catch {
      // a full storage keeps the tabs of this window only
    }
  });
}
