// The query tab's state as one reducer: the cursor shown in the editor bar, the row limit, the runs in flight and
// the last one finished, which of its entries is shown and how, the safe-mode question, the grid's selection, the
// split between editor and results and the Run button's pop-up. Pure: the tab sends the statements a started run
// asks for (lib/query/run.ts) and reports the outcome as an event.
//
// A run: "run" either asks first (safe mode and a statement that may write: `confirmation` holds the statements),
// does nothing (no statements), or starts (`started` counts up, `running` too); "ran" ends one started run and,
// whichever run ends last, shows its entries. Runs may overlap; the core serialises them on the connection.
//
//   QueryTabState, initialQueryTab(), queryTabReducer(s, event), QueryTabEvent
//   entryShown(s), SPLIT_LIMITS, DEFAULT_SPLIT, MIN_EDITOR_PX

import type { GridSelection } from "../grid/gridSelection";
import type { Driver } from "../types";
import { needsConfirmation, type RunEntry, type RunOutcome } from "./run";

/** The editor's share of the tab's height: its limits while dragging, and where it starts. */
export const SPLIT_LIMITS = [0.12, 0.85] as const;
export const DEFAULT_SPLIT = 0.45;
/** The editor pane is never lower than this. */
export const MIN_EDITOR_PX = 60;

const NO_SELECTION: GridSelection = { rows: [], focus: null };

export interface QueryTabState {
  cursor: { line: number; column: number; position: number };
  /** The row limit appended to SELECTs, or none. */
  limit: number | null;
  /** The last run that ended: its entries and its total time. */
  run: { entries: RunEntry[]; elapsedMs: number } | null;
  /** The entry whose result is shown. */
  shown: number;
  view: "data" | "message";
  /** Runs started and not ended yet. */
  running: number;
  /** Counts the runs started; the tab sends a run's statements when this moves. */
  started: number;
  /** The statements waiting for the safe-mode question's answer. */
  confirmation: string[] | null;
  selection: GridSelection;
  split: number;
  runMenu: boolean;
}

export const initialQueryTab = (): QueryTabState => ({
  cursor: { line: 1, column: 1, position: 0 },
  limit: null,
  run: null,
  shown: 0,
  view: "data",
  running: 0,
  started: 0,
  confirmation: null,
  selection: NO_SELECTION,
  split: DEFAULT_SPLIT,
  runMenu: false,
});

export type QueryTabEvent =
  | { type: "cursor"; line: number; column: number; position: number }
  | { type: "limit"; limit: number | null }
  /** Run Current, Run All or the question's Run (`confirmed`). */
  | { type: "run"; statements: readonly string[]; confirmed: boolean; safeMode: boolean; driver: Driver }
  | { type: "confirmationClosed" }
  /** A started run ended: its outcome, or null when it could not be sent at all. */
  | { type: "ran"; outcome: RunOutcome | null; elapsedMs: number }
  /** A "Result n" tab: that entry in the grid. */
  | { type: "showResult"; entry: number }
  | { type: "view"; view: "data" | "message" }
  | { type: "selection"; selection: GridSelection }
  /** The split dragged to `share` of a tab `heightPx` high. */
  | { type: "split"; share: number; heightPx: number }
  | { type: "runMenu"; open: boolean };

export function queryTabReducer(s: QueryTabState, e: QueryTabEvent): QueryTabState {
  switch (e.type) {
    case "cursor":
      return { ...s, cursor: { line: e.line, column: e.column, position: e.position } };
    case "limit":
      return e.limit === s.limit ? s : { ...s, limit: e.limit };
    case "run":
      if (e.statements.length === 0) return s;
      if (!e.confirmed && needsConfirmation(e.statements, e.safeMode, e.driver)) return { ...s, confirmation: [...e.statements] };
      return { ...s, confirmation: null, running: s.running + 1, started: s.started + 1 };
    case "confirmationClosed":
      return s.confirmation ? { ...s, confirmation: null } : s;
    case "ran": {
      if (s.running === 0) return s;
      const ended = { ...s, running: s.running - 1 };
      if (!e.outcome) return ended;
      return {
        ...ended,
        run: { entries: e.outcome.entries, elapsedMs: e.elapsedMs },
        shown: e.outcome.shown,
        view: e.outcome.view,
        selection: NO_SELECTION,
      };
    }
    case "showResult":
      return { ...s, shown: e.entry, view: "data", selection: NO_SELECTION };
    case "view":
      return e.view === s.view ? s : { ...s, view: e.view };
    case "selection":
      return e.selection === s.selection ? s : { ...s, selection: e.selection };
    case "split": {
      const min = Math.max(SPLIT_LIMITS[0], MIN_EDITOR_PX / e.heightPx);
      return { ...s, split: Math.min(SPLIT_LIMITS[1], Math.max(min, e.share)) };
    }
    case "runMenu":
      return e.open === s.runMenu ? s : { ...s, runMenu: e.open };
  }
}

/** The entry shown, if a run has ended. */
export const entryShown = (s: QueryTabState): RunEntry | undefined => s.run?.entries[s.shown];
