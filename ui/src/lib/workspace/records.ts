// The workspace's three records: the console (memory only), the profile's query history and its saved queries
// (local storage, one key per profile).
//
//   CONSOLE_LIMIT, ConsoleEntry, addConsoleEntry(list, sql, now), consoleTime(date), consoleStatement(sql),
//     consoleCount(n), CONSOLE_EMPTY
//   HISTORY_LIMIT, HistoryEntry, historyKey(connId), loadHistory(storage, connId), addHistory(list, sql, nowMs),
//     containsPassword(sql)
//   SavedQuery, savedKey(connId), loadSavedQueries(storage, connId), saveQuery(list, name, sql, id),
//     deleteSavedQuery(list, id), initialSaveName(tab), canSaveText(sql), savedNotice(name)

import { loadJson } from "../settings/settingsStore";
import type { StorageLike } from "../types";

// ---- console ----

export const CONSOLE_LIMIT = 401;
export const CONSOLE_EMPTY = "Console log — queries Tabulo runs appear here";

export interface ConsoleEntry {
  /** Local time when it was added. */
  at: Date;
  sql: string;
}

/** Keeps the latest 400 entries and appends the new one. */
export function addConsoleEntry(list: readonly ConsoleEntry[], sql: string, now: Date): ConsoleEntry[] {
  const kept = list.length >= CONSOLE_LIMIT ? list.slice(list.length - (CONSOLE_LIMIT - 1)) : list;
  return [...kept, { at: now, sql }];
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** "YYYY-MM-DD HH:MM:SS.mmm" in local time. */
export function consoleTime(d: Date): string {
  return (
    `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`
  );
}

export const consoleStatement = (sql: string) => (sql.trim().endsWith(";") ? sql : sql + ";");
export const consoleCount = (n: number) => `${n} statement${n === 1 ? "" : "s"}`;

// ---- query history ----

export const HISTORY_LIMIT = 300;

export interface HistoryEntry {
  sql: string;
  /** Milliseconds since the Unix epoch. */
  at: number;
}

export const historyKey = (connId: string) => `tabulo.history.${connId}`;

// Statements that set or carry a password are never written to storage. Besides the plain word and
// IDENTIFIED BY / WITH, this catches MariaDB's IDENTIFIED VIA, the options whose prefix hides the word from a
// plain word match (the replication options MASTER_PASSWORD and SOURCE_PASSWORD, MariaDB's OLD_PASSWORD()
// and libpq's sslpassword in a connection string), while names that merely begin with the word, such as
// password_expired, still count as ordinary text.
const PASSWORD_TEXT = /\b(password|identified\s+(by|with|via)|master_password|source_password|old_password|sslpassword)\b/i;

export const containsPassword = (sql: string) => PASSWORD_TEXT.test(sql);

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** The stored history; entries of the wrong shape, and any holding a password, are dropped. */
export function loadHistory(storage: StorageLike | null | undefined, connId: string): HistoryEntry[] {
  const v = loadJson<unknown>(storage, historyKey(connId), []);
  if (!Array.isArray(v)) return [];
  return v
    .filter((e): e is HistoryEntry => isObj(e) && typeof e.sql === "string" && typeof e.at === "number")
    .filter((e) => !containsPassword(e.sql))
    .map((e) => ({ sql: e.sql, at: e.at }));
}

/**
 * Records a statement first, removing an older entry of the same text and keeping 300. Returns the list itself
 * when the statement is not recorded (it holds a password).
 */
export function addHistory(list: readonly HistoryEntry[], sql: string, nowMs: number): readonly HistoryEntry[] {
  if (containsPassword(sql)) return list;
  return [{ sql, at: nowMs }, ...list.filter((e) => e.sql !== sql)].slice(0, HISTORY_LIMIT);
}

// ---- saved queries ----

export interface SavedQuery {
  id: string;
  name: string;
  sql: string;
}

export const savedKey = (connId: string) => `tabulo.saved.${connId}`;

const byName = (a: SavedQuery, b: SavedQuery) => a.name.localeCompare(b.name);

export function loadSavedQueries(storage: StorageLike | null | undefined, connId: string): SavedQuery[] {
  const v = loadJson<unknown>(storage, savedKey(connId), []);
  if (!Array.isArray(v)) return [];
  return v
    .filter((q): q is SavedQuery => isObj(q) && typeof q.id === "string" && typeof q.name === "string" && typeof q.sql === "string")
    .map((q) => ({ id: q.id, name: q.name, sql: q.sql }))
    .sort(byName);
}

/** Saves under the trimmed name, replacing a query of that name; null for a blank name. */
export function saveQuery(list: readonly SavedQuery[], name: string, sql: string, id: string): SavedQuery[] | null {
  const n = name.trim();
  if (n === "") return null;
  return [...list.filter((q) => q.name !== n), { id, name: n, sql }].sort(byName);
}

export const deleteSavedQuery = (list: readonly SavedQuery[], id: string) => list.filter((q) => q.id !== id);

/** The save dialog's starting name: the query tab's title, unless it is a default "SQL Query…" title. */
export const initialSaveName = (tab: { kind: string; title?: string } | null | undefined) =>
  tab?.kind === "query" && tab.title && !tab.title.startsWith("SQL Query") ? tab.title : "";

export const canSaveText = (sql: string) => sql.trim() !== "";
export const savedNotice = (name: string) => `Saved “${name}” — find it under Queries`;
