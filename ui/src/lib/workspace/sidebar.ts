// The sidebar's rules: the filter, the object groups with pinned names first, the highlight, the pins stored
// per profile and schema, the statements its menus copy or run (names quoted with the driver's rules), the
// templates for new objects, table cloning and when a destructive statement asks first.
//
//   pinsKey(connId, schema), togglePin(pins, name)
//   matchesFilter(text, filter), filterSaved(list, filter), filterHistory(list, filter)
//   SidebarGroup, GroupId, INITIAL_GROUPS, sidebarGroups(objects, pins, filter, open)
//   TreeRow, treeRows(groups), TREE_ROW_HEIGHT, visibleRows(scrollTop, viewHeight, count)
//   isHighlighted(group, name, selected, activeTable)
//   SidebarView, initialSidebarView(), sidebarViewReducer(s, event)   list shown, filter, open groups, pressed item
//   qualifiedName(driver, schema, name)
//   dropStatement(driver, schema, name, isView), truncateStatement(…), selectTopStatement(…)
//   dropTitle(name, isView), truncateTitle(name)
//   NewObjectKind, newObjectKinds(driver), newObjectTemplate(driver, kind, schema) → {title, sql}
//   cloneStatements(driver, schema, table, newName, withData) → {statements, transaction}
//   needsConfirmation(confirmDelete, safeMode)
//   schemaOptions(schemas, current)

import { dialectOf, type NewObjectKind } from "../sql/dialect";
import type { SchemaObjects } from "../types";
import type { HistoryEntry, SavedQuery } from "./records";

export const pinsKey = (connId: string, schema: string) => `tabulo.pins.${connId}.${schema}`;

/** Pinning appends the name; unpinning removes it. */
export const togglePin = (pins: readonly string[], name: string): string[] =>
  pins.includes(name) ? pins.filter((p) => p !== name) : [...pins, name];

export const matchesFilter = (text: string, filter: string) => filter === "" || text.toLowerCase().includes(filter.toLowerCase());

/** Saved queries whose name or text matches, in their stored order. */
export const filterSaved = (list: readonly SavedQuery[], filter: string) =>
  list.filter((q) => matchesFilter(q.name, filter) || matchesFilter(q.sql, filter));

/** History entries whose text matches, newest first (the stored order). */
export const filterHistory = (list: readonly HistoryEntry[], filter: string) => list.filter((e) => matchesFilter(e.sql, filter));

export type GroupId = "functions" | "tables" | "views";

export interface SidebarGroup {
  id: GroupId;
  label: string;
  items: string[];
  /** Shown open: its own flag, or any filter at all. */
  open: boolean;
}

export const INITIAL_GROUPS: Readonly<Record<GroupId, boolean>> = { functions: false, tables: true, views: true };

export type SidebarMode = "items" | "queries" | "history";

/** What the sidebar shows: which list, its filter, the open groups and the item last pressed. */
export interface SidebarView {
  mode: SidebarMode;
  filter: string;
  open: Readonly<Record<GroupId, boolean>>;
  selected: { group: GroupId; name: string } | null;
}

export const initialSidebarView = (): SidebarView => ({ mode: "items", filter: "", open: INITIAL_GROUPS, selected: null });

export type SidebarViewEvent =
  | { type: "mode"; mode: SidebarMode }
  | { type: "filter"; text: string }
  | { type: "toggleGroup"; group: GroupId }
  /** An item pressed (or opened, or its menu opened) is highlighted… */
  | { type: "press"; group: GroupId; name: string }
  /** …until the current tab's table changes: then that table is highlighted again. */
  | { type: "activeTableChanged" };

export function sidebarViewReducer(s: SidebarView, e: SidebarViewEvent): SidebarView {
  switch (e.type) {
    case "mode":
      return e.mode === s.mode ? s : { ...s, mode: e.mode };
    case "filter":
      return e.text === s.filter ? s : { ...s, filter: e.text };
    case "toggleGroup":
      return { ...s, open: { ...s.open, [e.group]: !s.open[e.group] } };
    case "press":
      return s.selected?.group === e.group && s.selected.name === e.name ? s : { ...s, selected: { group: e.group, name: e.name } };
    case "activeTableChanged":
      return s.selected === null ? s : { ...s, selected: null };
  }
}

/** Pinned names first, both parts in the object list's order. */
function pinnedFirst(names: readonly string[], pins: readonly string[]): string[] {
  const pinned = names.filter((n) => pins.includes(n));
  return pinned.length === 0 ? [...names] : [...pinned, ...names.filter((n) => !pins.includes(n))];
}

export function sidebarGroups(
  objects: SchemaObjects,
  pins: readonly string[],
  filter: string,
  open: Readonly<Record<GroupId, boolean>>,
): SidebarGroup[] {
  const match = (names: readonly string[]) => names.filter((n) => matchesFilter(n, filter));
  const isOpen = (id: GroupId) => filter !== "" || open[id];
  return [
    { id: "functions", label: "Functions", items: match(objects.functions), open: isOpen("functions") },
    { id: "tables", label: "Tables", items: pinnedFirst(match(objects.tables), pins), open: isOpen("tables") },
    { id: "views", label: "Views", items: pinnedFirst(match(objects.views), pins), open: isOpen("views") },
  ];
}

/** One line of the object tree: a group's header or one of its items. */
export type TreeRow = { kind: "head"; group: SidebarGroup } | { kind: "item"; group: GroupId; name: string };

/** The tree as lines: each header, followed by its items when the group is open. */
export function treeRows(groups: readonly SidebarGroup[]): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const g of groups) {
    rows.push({ kind: "head", group: g });
    if (g.open) for (const name of g.items) rows.push({ kind: "item", group: g.id, name });
  }
  return rows;
}

/** Every line of the tree has this height, so only the lines in view (and a margin) need drawing. */
export const TREE_ROW_HEIGHT = 24;
const OVERSCAN = 12;

/** The lines [from, to) to draw for a scroll position and view height. */
export function visibleRows(scrollTop: number, viewHeight: number, count: number): { from: number; to: number } {
  // A list that shrank under a scrolled view (a filter typed further down) is drawn from where the view can be.
  scrollTop = Math.min(scrollTop, Math.max(0, count * TREE_ROW_HEIGHT - viewHeight));
  const from = Math.min(count, Math.max(0, Math.floor(scrollTop / TREE_ROW_HEIGHT) - OVERSCAN));
  const to = Math.min(count, Math.ceil((scrollTop + viewHeight) / TREE_ROW_HEIGHT) + OVERSCAN);
  return { from, to: Math.max(from, to) };
}

/** The selected item alone, else every table or view named like the current table tab's table. */
export function isHighlighted(
  group: GroupId,
  name: string,
  selected: { group: GroupId; name: string } | null,
  activeTable: string | null,
): boolean {
  if (selected) return selected.group === group && selected.name === name;
  return group !== "functions" && activeTable !== null && name === activeTable;
}

export const qualifiedName = (driver: string, schema: string, name: string) => dialectOf(driver).qualifiedName(schema, name);

export const dropStatement = (driver: string, schema: string, name: string, isView: boolean) =>
  `DROP ${isView ? "VIEW" : "TABLE"} ${qualifiedName(driver, schema, name)};`;
export const truncateStatement = (driver: string, schema: string, name: string) =>
  `TRUNCATE TABLE ${qualifiedName(driver, schema, name)};`;
export const selectTopStatement = (driver: string, schema: string, name: string) =>
  `SELECT * FROM ${qualifiedName(driver, schema, name)} LIMIT 100;`;

export const dropTitle = (name: string, isView: boolean) => `Drop ${isView ? "view" : "table"} ${name}?`;
export const truncateTitle = (name: string) => `Truncate ${name}?`;

export type { NewObjectKind };

export const newObjectKinds = (driver: string): readonly NewObjectKind[] => dialectOf(driver).objectKinds;

export const NEW_OBJECT_LABELS: Readonly<Record<NewObjectKind, string>> = {
  table: "Table",
  view: "View",
  function: "Function / Procedure",
  materialized: "Materialized View",
};

const lines = (...l: string[]) => l.map((x) => x + "\n").join("");

/** A query tab's starting text for a new object in the current schema, with its title. */
export function newObjectTemplate(driver: string, kind: NewObjectKind, schema: string): { title: string; sql: string } {
  const d = dialectOf(driver);
  const q = (n: string) => `${d.quoteIdent(schema)}.${d.quoteIdent(n)}`;
  switch (kind) {
    case "table":
      return { title: "New table", sql: lines(...d.templates.table(q("new_table"))) };
    case "view":
      return { title: "New view", sql: lines(`CREATE VIEW ${q("new_view")} AS`, "SELECT", "  *", "FROM", "  table_name;") };
    case "materialized":
      return {
        title: "New materialized view",
        sql: lines(`CREATE MATERIALIZED VIEW ${q("new_materialized_view")} AS`, "SELECT", "  *", "FROM", "  table_name;"),
      };
    case "function":
      return { title: "New function", sql: lines(...d.templates.function(q("new_function"))) };
  }
}

/** The statements that copy a table's definition (and its rows); one transaction on PostgreSQL only. */
export function cloneStatements(driver: string, schema: string, table: string, newName: string, withData: boolean) {
  const from = qualifiedName(driver, schema, table);
  const to = qualifiedName(driver, schema, newName.trim());
  const d = dialectOf(driver);
  const statements = [d.cloneTable(to, from)];
  if (withData) statements.push(`INSERT INTO ${to} SELECT * FROM ${from};`);
  return { statements, transaction: d.transactionalDdl };
}

export const needsConfirmation = (confirmDelete: boolean, safeMode: boolean) => confirmDelete || safeMode;

/** The schema drop-down's entries: the current schema first when the list does not hold it. */
export function schemaOptions(schemas: readonly string[], current: string): string[] {
  return current !== "" && !schemas.includes(current) ? [current, ...schemas] : [...schemas];
}
