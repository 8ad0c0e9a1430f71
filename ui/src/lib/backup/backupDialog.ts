// The rules of the backup and restore dialog that need no browser: its start values, the file it proposes,
// the file dialog's options, the texts it shows and the elapsed-time display while a tool runs.

import type { ConnectionConfig } from "../types";

export type BackupMode = "backup" | "restore";

/** What `pick_path` is sent besides its mode. */
export interface BackupPickOptions {
  defaultName?: string;
  filterName: string;
  extensions: string[];
}

export interface BackupStart {
  selectedId: string;
  database: string;
}

/** The preselected profile, else the first listed one. */
export function initialSelection(profiles: ConnectionConfig[], start?: ConnectionConfig | null): BackupStart {
  return {
    selectedId: start?.id ?? profiles[0]?.id ?? "",
    database: start ? start.database : (profiles[0]?.database ?? ""),
  };
}

/** The listed profile with the id, else the preselected one. */
export function selectedProfile(
  profiles: ConnectionConfig[],
  selectedId: string,
  start?: ConnectionConfig | null,
): ConnectionConfig | null {
  return profiles.find((p) => p.id === selectedId) ?? start ?? null;
}

/** "2026-03-01" of the moment in UTC. */
export function utcDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`;
}

export function backupExtension(customFormat: boolean): "dump" | "sql" {
  return customFormat ? "dump" : "sql";
}

/** The options of the file dialog: a save dialog proposing "<database>-<date>.<ext>", or an open dialog for dumps. */
export function pickOptions(mode: BackupMode, database: string, customFormat: boolean, now: Date): BackupPickOptions {
  if (mode === "restore") return { filterName: "Dump", extensions: ["sql", "dump", "backup"] };
  const ext = backupExtension(customFormat);
  return { defaultName: `${database}-${utcDate(now)}.${ext}`, filterName: ext.toUpperCase(), extensions: [ext] };
}

export function doneText(mode: BackupMode, database: string, path: string): string {
  return mode === "backup" ? `Backed up ${database} to ${path}` : `Restored ${path} into ${database}`;
}

/** "0:07", "12:34", "1:02:03". */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** Whether the action button may start: a profile, a database name, and nothing running. */
export function canStart(profile: ConnectionConfig | null, database: string, running: boolean): boolean {
  return profile !== null && database !== "" && !running;
}
