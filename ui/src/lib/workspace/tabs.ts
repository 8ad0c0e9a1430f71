// The workspace's tab list: opening, switching, back and forward, next and previous, closing, pending counts,
// and the stored form under "tabulo.tabs.<connId>" with its one-time restore. Every operation returns a new
// state and leaves its input unchanged; an operation that changes nothing returns its input. What differs by kind
// of tab (titles, stored form, restore, staying over a schema switch) is read from TAB_KINDS (tabKinds.ts).
//
//   TabsState, emptyTabs(), tabsKey(connId)
//   switchTo(s, id), goBack(s), goForward(s), nextTab(s), prevTab(s)
//   openTable(s, schema, table, options, views) → {state, replaced}   replaced: the id of a closed preview tab
//   openQuery(s, sql, title?, run?), openSingleton(s, kind)
//   closeTab(s, id, force?) → {state, confirm}   confirm: the tab has pending changes and was not closed
//   closeOtherTabs(s, keepId, alsoKept?) → {state, closed}
//   keepQueryTabs(s) → {state, closed}          a schema switch: tabs of kinds kept over it (query) and those with edits stay
//   currentTab(s), pendingTotal(s)
//   setPending(s, id, n), keepTab(s, id), setQuerySql(s, id, sql), setTabTitle(s, id, title)
//   serializeTabs(tabs), isRestoreMoment(…), restoreTabs(s, stored, ctx)

import type { Filter } from "../types";
import { queryTitle, storedKind, TAB_KINDS, type RestoreContext, type SingletonKind, type StoredTab, type TabKind, type TabRecord } from "./tabKinds";

export type { RestoreContext, SingletonKind, StoredTab, TabKind };

export interface WorkspaceTab extends TabRecord {
  id: string;
}

export interface TabsState {
  tabs: readonly WorkspaceTab[];
  current: string | null;
  back: readonly string[];
  forward: readonly string[];
  /** Pending-change counts reported by table tabs, by tab id. */
  pending: Readonly<Record<string, number>>;
  /** The next tab number; ids are never reused within the page. */
  seq: number;
}

export const emptyTabs = (): TabsState => ({ tabs: [], current: null, back: [], forward: [], pending: {}, seq: 1 });

export const tabsKey = (connId: string) => `tabulo.tabs.${connId}`;

export const SINGLETON_TITLES: Readonly<Record<SingletonKind, string>> = {
  ai: TAB_KINDS.ai.singleton,
  overview: TAB_KINDS.overview.singleton,
  processes: TAB_KINDS.processes.singleton,
};

const isOpen = (s: TabsState, id: string | null) => id !== null && s.tabs.some((t) => t.id === id);
const pendingOf = (s: TabsState, id: string) => s.pending[id] ?? 0;

function make(s: TabsState, tab: TabRecord): [TabsState, WorkspaceTab] {
  const t = { ...tab, id: `t${s.seq}` } as WorkspaceTab;
  return [{ ...s, seq: s.seq + 1 }, t];
}

/** Makes a tab current: an open current tab goes on the back stack and the forward stack is emptied. */
export function switchTo(s: TabsState, id: string): TabsState {
  if (id === s.current || !isOpen(s, id)) return s;
  if (!isOpen(s, s.current)) return { ...s, current: id };
  return { ...s, current: id, back: [...s.back, s.current!], forward: [] };
}

function travel(s: TabsState, from: "back" | "forward"): TabsState {
  const stack = [...s[from]];
  while (stack.length > 0) {
    const id = stack.pop()!;
    if (!isOpen(s, id)) continue;
    const other = from === "back" ? "forward" : "back";
    const otherStack = isOpen(s, s.current) ? [...s[other], s.current!] : [...s[other]];
    return { ...s, current: id, [from]: stack, [other]: otherStack };
  }
  return stack.length === s[from].length ? s : { ...s, [from]: stack };
}

export const goBack = (s: TabsState) => travel(s, "back");
export const goForward = (s: TabsState) => travel(s, "forward");

function step(s: TabsState, delta: number): TabsState {
  const n = s.tabs.length;
  if (n === 0) return s;
  const i = s.tabs.findIndex((t) => t.id === s.current);
  const j = i < 0 ? (delta > 0 ? 0 : n - 1) : (i + delta + n) % n;
  return switchTo(s, s.tabs[j].id);
}

export const nextTab = (s: TabsState) => step(s, 1);
export const prevTab = (s: TabsState) => step(s, -1);

export interface OpenTableOptions {
  newTab?: boolean;
  filters?: Filter[];
  view?: "data" | "structure";
}

export function openTable(
  s: TabsState,
  schema: string,
  table: string,
  options: OpenTableOptions,
  views: readonly string[],
): { state: TabsState; replaced: string | null } {
  const special = (options.filters !== undefined && options.filters.length > 0) || options.view !== undefined;
  if (!special) {
    const existing = s.tabs.find((t) => t.kind === "table" && t.schema === schema && t.table === table);
    if (existing) return { state: switchTo(s, existing.id), replaced: null };
  }
  const [s1, tab] = make(s, {
    kind: "table",
    schema,
    table,
    isView: views.includes(table),
    preview: !options.newTab,
    ...(options.filters !== undefined ? { filters: options.filters } : {}),
    ...(options.view !== undefined ? { view: options.view } : {}),
  });
  let tabs = [...s1.tabs];
  let replaced: string | null = null;
  const pending: Record<string, number> = { ...s1.pending };
  const slot = options.newTab ? -1 : tabs.findIndex((t) => t.kind === "table" && t.preview && pendingOf(s1, t.id) === 0);
  if (slot >= 0) {
    replaced = tabs[slot].id;
    tabs[slot] = tab;
    delete pending[replaced];
  } else {
    tabs = [...tabs, tab];
  }
  const current = s1.current === replaced ? null : s1.current;
  const state = switchTo({ ...s1, tabs, pending, current }, tab.id);
  return { state, replaced };
}

export function openQuery(s: TabsState, sql: string, title?: string, run = false): TabsState {
  const name = title || queryTitle(s.tabs.filter((t) => t.kind === "query").length);
  const [s1, tab] = make(s, { kind: "query", title: name, sql, run });
  return switchTo({ ...s1, tabs: [...s1.tabs, tab] }, tab.id);
}

/** The assistant, item overview or process list tab: made current when open, else opened. */
export function openSingleton(s: TabsState, kind: SingletonKind): TabsState {
  const open = s.tabs.find((t) => t.kind === kind);
  if (open) return switchTo(s, open.id);
  const [s1, tab] = make(s, { kind, title: SINGLETON_TITLES[kind] });
  return switchTo({ ...s1, tabs: [...s1.tabs, tab] }, tab.id);
}

export function closeTab(s: TabsState, id: string, force = false): { state: TabsState; confirm: boolean } {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return { state: s, confirm: false };
  if (!force && pendingOf(s, id) > 0) return { state: s, confirm: true };
  const tabs = s.tabs.filter((t) => t.id !== id);
  const pending = { ...s.pending };
  delete pending[id];
  let current = s.current;
  if (current === id) current = tabs[i]?.id ?? tabs[tabs.length - 1]?.id ?? null;
  return { state: { ...s, tabs, pending, current }, confirm: false };
}

/** Closes, one by one, every other tab without pending changes (and not among `alsoKept`); returns the ids closed. */
export function closeOtherTabs(s: TabsState, keepId: string, alsoKept: readonly string[] = []): { state: TabsState; closed: string[] } {
  let state = s;
  const closed: string[] = [];
  for (const t of s.tabs) {
    if (t.id === keepId || pendingOf(s, t.id) > 0 || alsoKept.includes(t.id)) continue;
    state = closeTab(state, t.id).state;
    closed.push(t.id);
  }
  return { state, closed };
}

/**
 * After a schema switch only query tabs stay open. A query tab that was current stays current; otherwise no tab
 * is current until the user picks one.
 */
export function keepQueryTabs(s: TabsState): { state: TabsState; closed: string[] } {
  // A tab holding pending changes is never closed here: its edits name their schema and table in full, so they
  // still commit where they belong (edits can arrive while a switch waits on the connection).
  const kept = (t: WorkspaceTab) => TAB_KINDS[t.kind].keptOverSchemaSwitch || pendingOf(s, t.id) > 0;
  const closed = s.tabs.filter((t) => !kept(t)).map((t) => t.id);
  if (closed.length === 0) return { state: s, closed };
  const tabs = s.tabs.filter(kept);
  const pending = { ...s.pending };
  for (const id of closed) delete pending[id];
  const current = tabs.some((t) => t.id === s.current) ? s.current : null;
  return { state: { ...s, tabs, pending, current }, closed };
}

/** A table tab's pending count; a count above 0 makes a preview tab a kept one. */
export function setPending(s: TabsState, id: string, count: number): TabsState {
  if (!isOpen(s, id)) return s;
  const tab = s.tabs.find((t) => t.id === id)!;
  const keep = count > 0 && tab.preview;
  if (pendingOf(s, id) === count && !keep) return s;
  return {
    ...s,
    pending: { ...s.pending, [id]: count },
    tabs: keep ? s.tabs.map((t) => (t.id === id ? { ...t, preview: false } : t)) : s.tabs,
  };
}

export function keepTab(s: TabsState, id: string): TabsState {
  if (!s.tabs.some((t) => t.id === id && t.preview)) return s;
  return { ...s, tabs: s.tabs.map((t) => (t.id === id ? { ...t, preview: false } : t)) };
}

const patchTab = (s: TabsState, id: string, patch: Partial<WorkspaceTab>): TabsState =>
  isOpen(s, id) ? { ...s, tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) } : s;

export const setQuerySql = (s: TabsState, id: string, sql: string) => patchTab(s, id, { sql });
export const setTabTitle = (s: TabsState, id: string, title: string) => patchTab(s, id, { title });

export const currentTab = (s: TabsState): WorkspaceTab | null => s.tabs.find((t) => t.id === s.current) ?? null;

/** The pending changes of all open tabs together. */
export const pendingTotal = (s: TabsState) => s.tabs.reduce((n, t) => n + pendingOf(s, t.id), 0);

export const tabLabel = (t: WorkspaceTab) => TAB_KINDS[t.kind].label(t);
export const tabHover = (t: WorkspaceTab) => TAB_KINDS[t.kind].hover(t);

// ---- persistence ----

/** The stored form, in tab order (each kind stores what it needs; see `TAB_KINDS`). */
export const serializeTabs = (tabs: readonly WorkspaceTab[]): StoredTab[] => tabs.map((t) => TAB_KINDS[t.kind].store(t));

/** Tabs are restored, and from then on written, once the session, a schema and at least one object are known. */
export const isRestoreMoment = (a: { sessionKnown: boolean; schema: string; tables: readonly string[]; views: readonly string[] }) =>
  a.sessionKnown && a.schema !== "" && a.tables.length + a.views.length > 0;

/**
 * Rebuilds tabs from the stored list, each record by the rules of its kind (an unknown kind is the process
 * list). Records missing fields take the defaults of a new tab. When at least one tab results, the restored
 * tabs come first and the first becomes current; open tabs stay after them unless a restored tab shows the same
 * thing; otherwise the state is returned unchanged.
 */
export function restoreTabs(s: TabsState, stored: unknown, ctx: RestoreContext): TabsState {
  if (!ctx.enabled || !Array.isArray(stored)) return s;
  let state: TabsState = { ...s, tabs: [] };
  const made: WorkspaceTab[] = [];
  for (const rec of stored) {
    if (typeof rec !== "object" || rec === null) continue;
    const record = TAB_KINDS[storedKind(rec)].restore(rec as Record<string, unknown>, ctx, made);
    if (record === null) continue;
    let tab: WorkspaceTab;
    [state, tab] = make(state, record);
    made.push(tab);
  }
  if (made.length === 0) return s;
  // Tabs the user opened before the restore came (typed text in a query tab, edits in a table) stay after the
  // restored ones.
  const again = (t: WorkspaceTab) => made.some((m) => TAB_KINDS[m.kind].sameAs(t, m));
  const open = s.tabs.filter((t) => !again(t) || pendingOf(s, t.id) > 0);
  return { ...state, tabs: [...made, ...open], current: made[0].id, back: [], forward: [], pending: s.pending };
}
