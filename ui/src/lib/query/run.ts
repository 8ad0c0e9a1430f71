// A query tab's run: which statements Run Current and Run All take, whether safe mode asks first, sending them
// one at a time with the row limit, and what the result area then shows. Pure apart from the calls it is
// handed, so it is tested with a fake `execute`.
//
//   runCurrentStatements(text, selection, driver)   the statements of Run Current
//   needsConfirmation(statements, safeMode, driver)  safe mode asks before these
//   runStatements(statements, deps) → RunOutcome     sends them and gathers the entries
//   confirmationText, countText, totalTimeText, entryMs, changesObjects

import { applyRowLimit, isReadOnlySql, splitStatements, statementAt } from "../sql/statements";
import { formatCount } from "../tableData/tableData";
import type { Driver, PageResult } from "../types";

/** One statement's outcome: a result set, or the error that ended the run. */
export type RunEntry = { sql: string; result: PageResult; error?: undefined } | { sql: string; error: string; result?: undefined };

export interface RunOutcome {
  entries: RunEntry[];
  /** The entry whose result is shown: the last with columns, else the last. */
  shown: number;
  view: "data" | "message";
  /** A statement of the run (sent or not) creates, drops, alters or renames something. */
  refreshObjects: boolean;
}

export interface RunDeps {
  driver: Driver;
  /** The chosen row limit, or null for none. */
  limit: number | null;
  execute: (sql: string) => Promise<PageResult[]>;
  /** Writes the text as sent to the console. */
  log: (sql: string) => void;
  /** Records the statement as typed in the history. */
  addHistory: (sql: string) => void;
  errorText: (e: unknown) => string;
}

export const LIMIT_CHOICES: readonly (number | null)[] = [null, 100, 300, 1000, 5000];

const EMPTY_RESULT: PageResult = { columns: [], rows: [], affected: 0, elapsedMs: 0 };

/** The selected statements when the selection holds more than white space, else the one under the cursor. */
export function runCurrentStatements(text: string, selection: { from: number; to: number; head: number }, driver: Driver): string[] {
  const selected = text.slice(Math.min(selection.from, selection.to), Math.max(selection.from, selection.to));
  if (selected.trim() !== "") return splitStatements(selected, driver).map((s) => s.text);
  const at = statementAt(text, selection.head, driver);
  return at ? [at.text] : [];
}

export const runAllStatements = (text: string, driver: Driver) => splitStatements(text, driver).map((s) => s.text);

/** Safe mode asks when any statement is not plainly read-only. */
export const needsConfirmation = (statements: readonly string[], safeMode: boolean, driver: Driver) =>
  safeMode && statements.some((s) => !isReadOnlySql(s, driver));

const OBJECT_CHANGE = /^\s*(?:create|drop|alter|rename)\b/i;
export const changesObjects = (statements: readonly string[]) => statements.some((s) => OBJECT_CHANGE.test(s));

export function shownEntry(entries: readonly RunEntry[]): number {
  for (let i = entries.length - 1; i >= 0; i--) if ((entries[i].result?.columns.length ?? 0) > 0) return i;
  return Math.max(0, entries.length - 1);
}

export function viewOf(entries: readonly RunEntry[]): "data" | "message" {
  const failed = entries.some((e) => e.error !== undefined);
  const anyColumns = entries.some((e) => (e.result?.columns.length ?? 0) > 0);
  return failed || !anyColumns ? "message" : "data";
}

/** Sends the statements in order, each on its own; the first failure ends the run. */
export async function runStatements(statements: readonly string[], deps: RunDeps): Promise<RunOutcome> {
  const entries: RunEntry[] = [];
  for (const statement of statements) {
    const sql = applyRowLimit(statement, deps.limit, deps.driver);
    deps.log(sql);
    deps.addHistory(statement);
    try {
      const results = await deps.execute(sql);
      if (results.length === 0) entries.push({ sql, result: EMPTY_RESULT });
      for (const result of results) entries.push({ sql, result });
    } catch (e) {
      entries.push({ sql, error: deps.errorText(e) });
      break;
    }
  }
  return { entries, shown: shownEntry(entries), view: viewOf(entries), refreshObjects: changesObjects(statements) };
}

/** The statements as the safe-mode question lists them. */
export const confirmationText = (statements: readonly string[]) => statements.join(";\n\n") + ";";


/** "1 row", "1,234 rows". */
export const countText = (n: number) => `${formatCount(n)} row${n === 1 ? "" : "s"}`;

/** The run's total time: "850 ms" below a second, else "1.25 s". */
export const totalTimeText = (ms: number) => (ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`);

/** A message line's outcome. */
export function entryLine(e: RunEntry): string {
  if (e.error !== undefined) return e.error;
  const r = e.result;
  const ms = r.elapsedMs.toFixed(1);
  if (r.columns.length > 0) return `OK · ${countText(r.rows.length)} · ${ms} ms`;
  return `OK · ${countText(r.affected ?? 0)} affected · ${ms} ms`;
}

/** Where the "Result n" tabs point: the entries with columns, when there is more than one. */
export function resultTabs(entries: readonly RunEntry[]): number[] {
  const withColumns = entries.flatMap((e, i) => ((e.result?.columns.length ?? 0) > 0 ? [i] : []));
  return withColumns.length > 1 ? withColumns : [];
}
