import { useSyncExternalStore } from "react";
import {
  applyDocumentEffects,
  createSettingsStore,
  loadJson,
  saveJson,
  type Settings,
} from "../lib/settings/settingsStore";
import type { StorageLike } from "../lib/types";

// This window's settings store over the web view's local storage, which every window of the application
// shares (and which the shell keeps across restarts). Reading the storage can fail (disabled, or a
// security error); the page then runs on the defaults and keeps changes in memory.

function openStorage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const pageStorage: StorageLike | null = openStorage();

export const settingsStore = createSettingsStore(pageStorage, (s) => applyDocumentEffects(document.documentElement, s));

/** The value stored under `key`, or `fallback`. */
export const loadPageJson = <T,>(key: string, fallback: T): T => loadJson(pageStorage, key, fallback);

/** Stores `value` under `key`; failures are ignored. */
export const savePageJson = (key: string, value: unknown): void => void saveJson(pageStorage, key, value);

/** The current settings; the calling view re-renders after every change, from this window or another. */
export function useSettings(): Settings {
  return useSyncExternalStore(settingsStore.watchSettings, settingsStore.getSettings);
}

/** Follows settings written by other windows (the storage change notification). */
export function followOtherWindows(win: Window): void {
  win.addEventListener("storage", (ev: StorageEvent) => settingsStore.handleStorageEvent(ev.key));
}
