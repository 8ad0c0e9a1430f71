// The kinds of tab a workspace can hold, one entry each: how a tab of the kind is named, stored, restored and
// whether it outlives a schema switch. A new kind of tab is one more entry here (and its view in `TAB_VIEWS`,
// `ui/src/workspace/tabViews.tsx`, its inputs in `TabPropsOf`, `ui/src/host/contract.ts`); the tab list's rules
// in `tabs.ts` read this table and never name a kind themselves.
//
//   TAB_KINDS, TabKind, isTabKind(v), storedKind(record)
//   TabRecord (a tab without its id), StoredTab, RestoreContext

import type { Filter } from "../types";
import { containsPassword } from "./records";

/** The kinds of tab; each has its entry in `TAB_KINDS`. */
export type TabKind = "table" | "query" | "ai" | "overview" | "processes";

/** The kinds opened once per window. */
export type SingletonKind = "ai" | "overview" | "processes";

/** One tab. Which fields are used depends on its kind. */
export interface TabRecord {
  kind: TabKind;
  schema?: string;
  table?: string;
  isView?: boolean;
  preview?: boolean;
  filters?: Filter[];
  view?: "data" | "structure";
  title?: string;
  sql?: string;
  run?: boolean;
}

export type StoredTab =
  | { kind: "table"; schema: string; table: string }
  | { kind: "query"; title: string; sql: string }
  | { kind: SingletonKind };

export interface RestoreContext {
  /** The `restoreTabs` setting. */
  enabled: boolean;
  schema: string;
  tables: readonly string[];
  views: readonly string[];
}

export interface TabKindRules {
  /** The title of the one tab of this kind; a kind without one opens as many tabs as asked. */
  singleton?: string;
  /** Stays open when the schema changes (a tab with pending changes always does). */
  keptOverSchemaSwitch: boolean;
  /** The tab bar's label and its hover text. */
  label: (t: TabRecord) => string;
  hover: (t: TabRecord) => string;
  /** The stored form; what is stored is never a secret. */
  store: (t: TabRecord) => StoredTab;
  /**
   * A tab rebuilt from a stored record of this kind, or null to leave the record out. `made` holds the tabs
   * restored before it.
   */
  restore: (record: Readonly<Record<string, unknown>>, ctx: RestoreContext, made: readonly TabRecord[]) => TabRecord | null;
  /** An open tab showing what the restored tab `restored` shows (the restored one then takes its place). */
  sameAs: (open: TabRecord, restored: TabRecord) => boolean;
}

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

const titled = (t: TabRecord) => t.title ?? "";

/** "SQL Query", then "SQL Query 2", … by the number of query tabs already there. */
export const queryTitle = (queries: number) => (queries === 0 ? "SQL Query" : `SQL Query ${queries + 1}`);

function singleton(kind: SingletonKind, title: string): TabKindRules & { singleton: string } {
  return {
    singleton: title,
    keptOverSchemaSwitch: false,
    label: titled,
    hover: titled,
    store: () => ({ kind }),
    restore: (_r, _ctx, made) => (made.some((t) => t.kind === kind) ? null : { kind, title }),
    sameAs: (open, restored) => open.kind === restored.kind,
  };
}

export const TAB_KINDS: { readonly [K in TabKind]: K extends SingletonKind ? TabKindRules & { singleton: string } : TabKindRules } = {
  table: {
    keptOverSchemaSwitch: false,
    label: (t) => t.table ?? "",
    hover: (t) => `${t.schema}.${t.table}`,
    store: (t) => ({ kind: "table", schema: t.schema ?? "", table: t.table ?? "" }),
    // Only the current schema's existing tables and views come back.
    restore: (r, ctx) => {
      const schema = str(r.schema);
      const table = str(r.table);
      if (schema !== ctx.schema || table === undefined) return null;
      if (!ctx.tables.includes(table) && !ctx.views.includes(table)) return null;
      return { kind: "table", schema, table, isView: ctx.views.includes(table), preview: false };
    },
    sameAs: (open, restored) => open.kind === "table" && open.schema === restored.schema && open.table === restored.table,
  },
  query: {
    keptOverSchemaSwitch: true,
    label: titled,
    hover: titled,
    // A query whose text sets or carries a password is stored without its text, so local storage never holds it.
    store: (t) => {
      const sql = t.sql ?? "";
      return { kind: "query", title: t.title ?? "", sql: containsPassword(sql) ? "" : sql };
    },
    // Restored with its title and text, not run.
    restore: (r, _ctx, made) => ({
      kind: "query",
      title: str(r.title) || queryTitle(made.filter((t) => t.kind === "query").length),
      sql: str(r.sql) ?? "",
      run: false,
    }),
    // Every query tab is its own, however alike.
    sameAs: () => false,
  },
  ai: singleton("ai", "Ask AI"),
  overview: singleton("overview", "Item overview"),
  processes: singleton("processes", "Processes"),
};

export const isTabKind = (v: unknown): v is TabKind => typeof v === "string" && Object.hasOwn(TAB_KINDS, v);

/** The kind a stored record restores as; a kind this build does not know restores as the process list. */
export function storedKind(record: unknown): TabKind {
  const kind = typeof record === "object" && record !== null ? (record as { kind?: unknown }).kind : undefined;
  return isTabKind(kind) ? kind : "processes";
}
