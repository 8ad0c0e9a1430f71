// The table tab's data side as one state machine: the query it asks for, the page loads, the pending edits with
// undo and redo, the review, the commit and the reload after it, and the question asked before a change of the
// query would drop pending edits. Pure: the component runs the requests the state asks for and reports their
// outcomes as events.
//
// States, one field each:
//   load     idle | loading (seq): only the newest load's outcome counts; an older one that lands later is dropped
//   commit   idle | applying | reloading: from the start of an apply until the reload after it has landed
//            (or failed), the grid takes no edits and another commit is refused; the applied edits leave the list
//            with that reload, a refused apply keeps them all
//   review   null | the statements with the edits they were made from: any change of the edits closes it, so
//            its Commit never applies something else than it shows
//   ask      null | a change of the query waiting on "Discard uncommitted changes?": Cancel keeps the edits and
//            the query, Discard empties the edits and carries the change out
//
// Events: query changes (page, pageSize, sort, filters, reload), loadStarted outcomes (loaded, loadFailed,
// structureLoaded), edit/undo/redo/discard, reviewOpened/reviewClosed, applyStarted/applied/applyFailed,
// discardConfirmed/discardCancelled.

import {
  emptyEdits,
  emptyHistory,
  historyRedo,
  historyUndo,
  historyUpdate,
  pendingCount,
  type EditBuffer,
  type EditHistory,
} from "../edits/editBuffer";
import type { SortSpec, TablePage, TableQuery, TableStructure } from "../types";
import { buildTableQuery, type FilterState } from "./tableData";

/** What the page asks the server for; a load starts whenever it changes, and on a reload. */
export interface QueryFields {
  offset: number;
  pageSize: number;
  sorts: readonly SortSpec[];
  filters: FilterState;
}

export type CommitPhase = "idle" | "applying" | "reloading";

export interface TabState extends QueryFields {
  readonly schema: string;
  readonly table: string;
  /** A view: never editable. */
  readonly readOnly: boolean;
  /** The newest load asked for: its number and query. Its outcome is the only one taken. */
  load: { seq: number; query: TableQuery; busy: boolean };
  page: { data: TablePage; offset: number } | null;
  error: string | null;
  structure: TableStructure | null;
  /** Counts the pages shown; what was opened on one page (the quick-look editor) closes with it. */
  generation: number;
  /** The query the shown page answers, and how many times a page of another query has landed. */
  shownQuery: string;
  newQueries: number;
  history: EditHistory;
  commit: CommitPhase;
  review: { statements: string[]; edits: EditBuffer } | null;
  ask: QueryFields | null;
}

export type TabEvent =
  | { type: "page"; offset: number }
  | { type: "pageSize"; pageSize: number }
  | { type: "sort"; sorts: readonly SortSpec[]; keepOffset?: boolean }
  | { type: "filters"; filters: FilterState }
  | { type: "reload" }
  | { type: "discardConfirmed" }
  | { type: "discardCancelled" }
  | { type: "loaded"; seq: number; data: TablePage }
  | { type: "loadFailed"; seq: number; error: string }
  | { type: "structureLoaded"; seq: number | null; structure: TableStructure }
  | { type: "edit"; f: (b: EditBuffer) => EditBuffer }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "discard" }
  | { type: "reviewOpened"; statements: string[]; edits: EditBuffer }
  | { type: "reviewClosed" }
  | { type: "applyStarted" }
  | { type: "applied" }
  | { type: "applyFailed" };

export function initialTabState(a: {
  schema: string;
  table: string;
  readOnly: boolean;
  pageSize: number;
  filters: FilterState;
}): TabState {
  const fields: QueryFields = { offset: 0, pageSize: a.pageSize, sorts: [], filters: a.filters };
  return {
    schema: a.schema,
    table: a.table,
    readOnly: a.readOnly,
    ...fields,
    load: { seq: 1, query: queryOf(a.schema, a.table, fields), busy: true },
    page: null,
    error: null,
    structure: null,
    generation: 0,
    shownQuery: "",
    newQueries: 0,
    history: emptyHistory(),
    commit: "idle",
    review: null,
    ask: null,
  };
}

const queryOf = (schema: string, table: string, f: QueryFields): TableQuery =>
  buildTableQuery({ schema, table, pageSize: f.pageSize, offset: f.offset, applied: f.filters.applied, sorts: f.sorts });

const fieldsOf = (s: TabState): QueryFields => ({ offset: s.offset, pageSize: s.pageSize, sorts: s.sorts, filters: s.filters });

/** The edits in the grid; the count the workspace sees. */
export const edits = (s: TabState) => s.history.present;
export const pending = (s: TabState) => pendingCount(s.history.present);

/** The grid takes edits: a table, a page shown, no commit under way and no page on its way to replace it. */
export const canEdit = (s: TabState) => !s.readOnly && s.page !== null && s.commit === "idle" && !s.load.busy;

/** A commit may start: none is under way. */
export const canCommit = (s: TabState) => s.commit === "idle";

/** Edits a change of the query would drop: any, unless they are already applied and waiting for their reload. */
const editsAtStake = (s: TabState) => s.commit !== "reloading" && pending(s) > 0;

/** Whether `next` asks for other rows than the state does (the applied filters count by identity). */
const sameQuery = (s: QueryFields, next: QueryFields) =>
  s.offset === next.offset && s.pageSize === next.pageSize && s.sorts === next.sorts && s.filters.applied === next.filters.applied;

function startLoad(s: TabState): TabState {
  return { ...s, load: { seq: s.load.seq + 1, query: queryOf(s.schema, s.table, s), busy: true }, error: null };
}

const withoutEdits = (s: TabState): TabState =>
  s.history.past.length === 0 && s.history.future.length === 0 && s.history.present === emptyEdits ? s : { ...s, history: emptyHistory() };

/** A change of the query, or a reload: carried out at once, or held behind the question when edits are at stake. */
function propose(s: TabState, next: QueryFields, reload: boolean): TabState {
  if (!reload && sameQuery(s, next)) return { ...s, ...next };
  if (editsAtStake(s)) return { ...s, ask: next };
  return startLoad({ ...s, ...next, ask: null });
}

function step(s: TabState, e: TabEvent): TabState {
  switch (e.type) {
    case "page":
      return propose(s, { ...fieldsOf(s), offset: e.offset }, false);
    case "pageSize":
      return propose(s, { ...fieldsOf(s), pageSize: e.pageSize, offset: 0 }, false);
    case "sort":
      return propose(s, { ...fieldsOf(s), sorts: e.sorts, offset: e.keepOffset ? s.offset : 0 }, false);
    case "filters": {
      const offset = e.filters.applied !== s.filters.applied ? 0 : s.offset;
      return propose(s, { ...fieldsOf(s), filters: e.filters, offset }, false);
    }
    case "reload":
      return propose(s, fieldsOf(s), true);
    case "discardConfirmed":
      if (!s.ask) return s;
      return startLoad({ ...withoutEdits(s), ...s.ask, ask: null });
    case "discardCancelled":
      return s.ask ? { ...s, ask: null } : s;

    case "loaded": {
      if (e.seq !== s.load.seq) return s;
      const key = JSON.stringify(s.load.query);
      const next: TabState = {
        ...withoutEdits(s),
        load: { ...s.load, busy: false },
        page: { data: e.data, offset: s.load.query.offset },
        error: null,
        generation: s.generation + 1,
        shownQuery: key,
        newQueries: key !== s.shownQuery ? s.newQueries + 1 : s.newQueries,
      };
      return s.commit === "reloading" ? { ...next, commit: "idle" } : next;
    }
    case "loadFailed": {
      if (e.seq !== s.load.seq) return s;
      const next: TabState = { ...s, load: { ...s.load, busy: false }, error: e.error };
      // The applied edits are in the database: they leave the list even when the page cannot show it.
      return s.commit === "reloading" ? { ...withoutEdits(next), commit: "idle" } : next;
    }
    case "structureLoaded":
      return e.seq === null || e.seq === s.load.seq ? { ...s, structure: e.structure } : s;

    case "edit":
      return canEdit(s) ? { ...s, history: historyUpdate(s.history, e.f) } : s;
    case "undo":
      return canEdit(s) ? { ...s, history: historyUndo(s.history) } : s;
    case "redo":
      return canEdit(s) ? { ...s, history: historyRedo(s.history) } : s;
    case "discard":
      return withoutEdits(s);

    case "reviewOpened":
      // Made from edits that have changed since: the statements no longer describe them.
      return e.edits === s.history.present ? { ...s, review: { statements: e.statements, edits: e.edits } } : s;
    case "reviewClosed":
      return s.review ? { ...s, review: null } : s;

    case "applyStarted":
      return canCommit(s) ? { ...s, commit: "applying" } : s;
    case "applied": {
      if (s.commit !== "applying") return s;
      // The edits are in the database; a change of the query asked for meanwhile no longer drops anything.
      const next = s.ask ? { ...s, ...s.ask, ask: null } : s;
      return startLoad({ ...next, commit: "reloading", review: null });
    }
    case "applyFailed":
      return s.commit === "applying" ? { ...s, commit: "idle" } : s;
  }
}

/** One event; a review whose edits have changed closes in the same step. */
export function tabReducer(s: TabState, e: TabEvent): TabState {
  const next = step(s, e);
  return next.review && next.review.edits !== next.history.present ? { ...next, review: null } : next;
}
