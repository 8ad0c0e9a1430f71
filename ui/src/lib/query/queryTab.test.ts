import { describe, expect, it } from "vitest";
import type { PageResult } from "../types";
import { DEFAULT_SPLIT, entryShown, initialQueryTab, queryTabReducer, SPLIT_LIMITS, type QueryTabEvent, type QueryTabState } from "./queryTab";
import { shownEntry, viewOf, type RunEntry, type RunOutcome } from "./run";

const run = (...events: QueryTabEvent[]) => events.reduce(queryTabReducer, initialQueryTab());
const then = (s: QueryTabState, ...events: QueryTabEvent[]) => events.reduce(queryTabReducer, s);

const result = (columns: string[], rows: string[][] = []): PageResult => ({
  columns: columns.map((name) => ({ name, typeName: "text" })),
  rows,
  affected: columns.length === 0 ? rows.length : null,
  elapsedMs: 1,
});
const outcome = (...entries: RunEntry[]): RunOutcome => ({ entries, shown: shownEntry(entries), view: viewOf(entries), refreshObjects: false });
const ask = (statements: string[], over: Partial<Extract<QueryTabEvent, { type: "run" }>> = {}): QueryTabEvent => ({
  type: "run",
  statements,
  confirmed: false,
  safeMode: false,
  driver: "postgres",
  ...over,
});
const ran = (o: RunOutcome | null, elapsedMs = 5): QueryTabEvent => ({ type: "ran", outcome: o, elapsedMs });

describe("a query tab's runs", () => {
  it("starts a run, and shows the last result with columns once it ends", () => {
    const s = run(ask(["select 1", "update t set a = 1", "select 2"]));
    expect([s.started, s.running, s.confirmation]).toEqual([1, 1, null]);
    const entries: RunEntry[] = [
      { sql: "select 1", result: result(["a"], [["1"]]) },
      { sql: "update t set a = 1", result: result([]) },
      { sql: "select 2", result: result(["b"], [["2"]]) },
    ];
    const t = then(s, { type: "selection", selection: { rows: [0], focus: { r: 0, c: 0 } } }, ran(outcome(...entries), 12));
    expect([t.running, t.shown, t.view, t.run?.elapsedMs, t.selection.rows]).toEqual([0, 2, "data", 12, []]);
    expect(entryShown(t)?.sql).toBe("select 2");
  });

  it("does nothing without statements, and asks first in safe mode when a statement may write", () => {
    expect(queryTabReducer(initialQueryTab(), ask([]))).toEqual(initialQueryTab());
    const reads = run(ask(["select 1"], { safeMode: true }));
    expect([reads.started, reads.confirmation]).toEqual([1, null]);
    const asked = run(ask(["select 1", "delete from t"], { safeMode: true }));
    expect([asked.started, asked.running, asked.confirmation]).toEqual([0, 0, ["select 1", "delete from t"]]);
    // Cancel runs nothing; Run runs the same statements confirmed.
    expect(then(asked, { type: "confirmationClosed" })).toMatchObject({ confirmation: null, started: 0 });
    expect(then(asked, ask(["select 1", "delete from t"], { safeMode: true, confirmed: true }))).toMatchObject({ confirmation: null, started: 1, running: 1 });
  });

  it("lets runs overlap: the one ending last is shown, and the count of runs in flight never goes below 0", () => {
    const first = outcome({ sql: "select 1", result: result(["a"]) });
    const second = outcome({ sql: "select bad", error: "ERROR: syntax" });
    const s = run(ask(["select 1"]), ask(["select bad"]));
    expect([s.started, s.running]).toEqual([2, 2]);
    const t = then(s, ran(second), ran(first));
    expect([t.running, entryShown(t)?.sql, t.view]).toEqual([0, "select 1", "data"]);
    expect(then(t, ran(first))).toBe(t);
    // A run that could not be sent at all ends without replacing what is shown.
    const u = then(t, ask(["select 2"]), ran(null));
    expect([u.running, u.run]).toEqual([0, t.run]);
  });

  it("shows messages when an entry failed or none has columns, and a result tab brings one back to the grid", () => {
    const failed = run(ask(["select 1", "select bad"]), ran(outcome({ sql: "select 1", result: result(["a"]) }, { sql: "select bad", error: "ERROR" })));
    expect([failed.view, failed.shown]).toEqual(["message", 0]);
    const picked = then(failed, { type: "selection", selection: { rows: [1], focus: null } }, { type: "showResult", entry: 0 });
    expect([picked.view, picked.shown, picked.selection.rows]).toEqual(["data", 0, []]);
    expect(then(picked, { type: "view", view: "message" }).view).toBe("message");
  });
});

describe("a query tab's controls", () => {
  it("keeps the cursor, the limit and the run menu", () => {
    const s = run({ type: "cursor", line: 3, column: 7, position: 40 }, { type: "limit", limit: 300 }, { type: "runMenu", open: true });
    expect([s.cursor, s.limit, s.runMenu]).toEqual([{ line: 3, column: 7, position: 40 }, 300, true]);
    expect(queryTabReducer(s, { type: "limit", limit: 300 })).toBe(s);
    expect(then(s, { type: "runMenu", open: false }).runMenu).toBe(false);
  });

  it.each([
    ["within its limits", 0.5, 1000, 0.5],
    ["not above the upper limit", 0.99, 1000, SPLIT_LIMITS[1]],
    ["not below the lower limit", 0.01, 1000, SPLIT_LIMITS[0]],
    ["never below 60 px in a low tab", 0.13, 300, 0.2],
  ])("drags the split %s", (_name, share, heightPx, expected) => {
    expect(initialQueryTab().split).toBe(DEFAULT_SPLIT);
    expect(run({ type: "split", share, heightPx }).split).toBeCloseTo(expected);
  });
});
