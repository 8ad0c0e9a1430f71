// The workspace window's own small rules: the starting schema, the toolbar colour, the crumb, the schema
// switch's console line, the user list statements, titles and counts, menus without stray separators, and
// what the backup and restore dialogs are given.
//
//   startingSchema(sessionSchema, schemas)
//   isProfileColor(color), toolbarBackground(color)
//   shortVersion(version), crumbText({driver, serverVersion, name, database}, schema, place), crumbPlace(tab, schema)
//   schemaSwitchLine(driver, name), usersSql(driver)
//   sqlFileTitle(path), pendingLabel(n), windowTitle(name)
//   compactMenu(items)
//   backupArgs(connection, driver, schema) → {profiles, start}

import { driverInfo } from "../settings/settingsStore";
import { dialectOf } from "../sql/dialect";
import type { ConnectionConfig } from "../types";

/** The session's schema when it has one, else the server's first schema, else none. */
export function startingSchema(sessionSchema: string, schemas: readonly string[]): string {
  if (sessionSchema !== "") return sessionSchema;
  return schemas[0] ?? "";
}

const COLOR = /^#[0-9a-fA-F]{3,8}$/;

export const isProfileColor = (color: string | null | undefined) => typeof color === "string" && COLOR.test(color);

/** The toolbar's background with the profile's colour mixed in, or undefined for the theme's own colour. */
export function toolbarBackground(color: string | null | undefined): string | undefined {
  return isProfileColor(color) ? `color-mix(in srgb, ${color} 45%, var(--toolbar))` : undefined;
}

/** "16.4 (Debian 16.4-1.pgdg120+1)" → "16.4"; "10.11.6-MariaDB-0+deb12u1" → "10.11.6". */
export function shortVersion(version: string): string {
  const i = version.indexOf("-");
  return i < 0 ? version : version.slice(0, i);
}

export interface CrumbProfile {
  driver: string;
  serverVersion: string;
  name: string;
  database: string;
}

/** The crumb after the tag: driver and version, profile name, database (or schema) and the place. */
export function crumbText(p: CrumbProfile, schema: string, place: string): string {
  const version = shortVersion(p.serverVersion);
  const head = version === "" ? driverInfo(p.driver).label : `${driverInfo(p.driver).label} ${version}`;
  return `${head} : ${p.name} : ${p.database || schema} : ${place}`;
}

/** Where the user is: schema.table for a table tab, a query tab's title, else the current schema. */
export function crumbPlace(tab: { kind: string; schema?: string; table?: string; title?: string } | null, schema: string): string {
  if (tab?.kind === "table") return `${tab.schema}.${tab.table}`;
  if (tab?.kind === "query") return tab.title ?? "";
  return schema;
}

/** The console line of a schema switch; the name is shown as chosen. */
export const schemaSwitchLine = (driver: string, name: string) => dialectOf(driver).setSchemaStatement(name);

export const usersSql = (driver: string) => dialectOf(driver).usersSql;

/** A query tab opened from a file is titled with the file's name. */
export function sqlFileTitle(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(i + 1);
}

export const pendingLabel = (n: number) => `${n} change${n === 1 ? "" : "s"}`;
export const windowTitle = (profileName: string) => `${profileName} — Tabulo`;

/**
 * Drops absent entries, and separators that would open or close the menu or follow another separator, so a
 * menu whose entries depend on what is available never shows stray lines.
 */
export function compactMenu<T extends { separator?: boolean }>(items: readonly (T | false | null | undefined)[]): T[] {
  const out: T[] = [];
  for (const item of items) {
    if (!item) continue;
    if (item.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}

/**
 * The backup and restore dialogs get one profile, the session's, with its own database or, when it has none,
 * the current schema; the starting profile names the current schema on MySQL (a database there) and the
 * profile's own database on PostgreSQL.
 */
export function backupArgs(connection: ConnectionConfig, schema: string) {
  return {
    profiles: [{ ...connection, database: connection.database || schema }],
    start: { ...connection, database: dialectOf(connection.driver).databaseIsSchema ? schema : connection.database },
  };
}
