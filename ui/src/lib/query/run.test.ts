import { describe, expect, it } from "vitest";
import type { PageResult } from "../types";
import {
  confirmationText,
  countText,
  entryLine,
  needsConfirmation,
  resultTabs,
  runCurrentStatements,
  runStatements,
  totalTimeText,
  type RunDeps,
} from "./run";

const set = (names: string[], rows: (string | null)[][] = []): PageResult => ({
  columns: names.map((name) => ({ name, typeName: "" })),
  rows,
  affected: names.length ? null : rows.length,
  elapsedMs: 1.25,
});

/** A fake server: each text maps to its result sets, or to an error thrown as the core rejects. */
function fake(replies: Record<string, PageResult[] | { error: string }>, limit: number | null = null) {
  const sent: string[] = [];
  const logged: string[] = [];
  const history: string[] = [];
  const deps: RunDeps = {
    driver: "postgres",
    limit,
    execute: async (sql) => {
      sent.push(sql);
      const r = replies[sql];
      if (r === undefined) throw new Error(`unexpected ${sql}`);
      if ("error" in r) throw r.error;
      return r;
    },
    log: (sql) => logged.push(sql),
    addHistory: (sql) => history.push(sql),
    errorText: (e) => String(e),
  };
  return { deps, sent, logged, history };
}

describe("runStatements", () => {
  it("sends with the limit, logs what was sent and records the statement as typed", async () => {
    const f = fake({ "SELECT * FROM t LIMIT 100": [set(["a"], [["1"]])], "UPDATE t SET a = 1": [set([])] }, 100);
    const out = await runStatements(["SELECT * FROM t", "UPDATE t SET a = 1"], f.deps);
    expect(f.sent).toEqual(["SELECT * FROM t LIMIT 100", "UPDATE t SET a = 1"]);
    expect(f.logged).toEqual(f.sent);
    expect(f.history).toEqual(["SELECT * FROM t", "UPDATE t SET a = 1"]);
    expect(out.entries.map((e) => e.sql)).toEqual(f.sent);
    // The shown entry is the last with columns; with no failure the view is the data.
    expect(out.shown).toBe(0);
    expect(out.view).toBe("data");
  });

  it("stops at the first failure: later statements are neither sent nor logged", async () => {
    const f = fake({ "SELECT 1": [set(["?column?"], [["1"]])], "SELEC 2": { error: 'syntax error at or near "SELEC"' } });
    const out = await runStatements(["SELECT 1", "SELEC 2", "SELECT 3"], f.deps);
    expect(f.sent).toEqual(["SELECT 1", "SELEC 2"]);
    expect(f.logged).toEqual(["SELECT 1", "SELEC 2"]);
    expect(out.entries).toHaveLength(2);
    expect(out.entries[1].error).toBe('syntax error at or near "SELEC"');
    expect(out.view).toBe("message");
    expect(out.shown).toBe(0);
  });

  it("gives one entry per result set, an empty one for a reply without any, and shows the last with columns", async () => {
    const f = fake({ "CALL two()": [set(["a"], [["1"]]), set(["b"], [["2"], ["3"]]), set([])], "SET x = 1": [] });
    const out = await runStatements(["CALL two()", "SET x = 1"], f.deps);
    expect(out.entries).toHaveLength(4);
    expect(out.entries[3].result).toEqual({ columns: [], rows: [], affected: 0, elapsedMs: 0 });
    expect(out.shown).toBe(1);
    expect(resultTabs(out.entries)).toEqual([0, 1]);
    expect(entryLine(out.entries[3])).toBe("OK · 0 rows affected · 0.0 ms");
    expect(entryLine(out.entries[1])).toBe("OK · 2 rows · 1.3 ms");
  });

  it("without columns anywhere shows the messages of the last entry", async () => {
    const f = fake({ "DELETE FROM t": [set([])] });
    const out = await runStatements(["DELETE FROM t"], f.deps);
    expect(out).toMatchObject({ shown: 0, view: "message" });
    expect(resultTabs(out.entries)).toEqual([]);
  });

  it.each([
    [["create table t (a int)"], true],
    [["  DROP TABLE t"], true],
    [["SELECT 1", "alter table t add b int"], true],
    [["RENAME TABLE a TO b"], true],
    [["SELECT created FROM t"], false],
    [["CREATED"], false],
  ])("asks for the object list after %j: %s", async (statements, refresh) => {
    const f = fake(Object.fromEntries(statements.map((s) => [s, { error: "fails" }])));
    const out = await runStatements(statements, f.deps);
    // Even a statement that failed or was never sent counts.
    expect(out.refreshObjects).toBe(refresh);
  });
});

describe("what runs", () => {
  const text = "SELECT 1;\nSELECT 2;\nSELECT 3;";
  it.each([
    ["cursor in the second of three", { from: 13, to: 13, head: 13 }, ["SELECT 2"]],
    ["two statements selected", { from: 0, to: 18, head: 18 }, ["SELECT 1", "SELECT 2"]],
    ["only white space selected: the statement under the cursor", { from: 9, to: 10, head: 10 }, ["SELECT 2"]],
  ])("%s", (_name, sel, expected) => {
    expect(runCurrentStatements(text, sel, "postgres")).toEqual(expected);
  });
  it("nothing in an empty text", () => expect(runCurrentStatements("  -- note\n", { from: 0, to: 0, head: 0 }, "postgres")).toEqual([]));
});

describe("safe mode", () => {
  it.each([
    [["SELECT 1"], true, false],
    [["SELECT 1", "UPDATE t SET a = 1"], true, true],
    [["DELETE FROM t"], true, true],
    [["DELETE FROM t"], false, false],
  ])("%j with safe mode %s asks: %s", (statements, safe, asks) => {
    expect(needsConfirmation(statements, safe, "mysql")).toBe(asks);
  });
  it("lists the statements joined as one script", () => {
    expect(confirmationText(["SELECT 1", "UPDATE t SET a = 1"])).toBe("SELECT 1;\n\nUPDATE t SET a = 1;");
  });
});

describe("texts", () => {
  it.each([
    [0, "0 rows"],
    [1, "1 row"],
    [1234567, "1,234,567 rows"],
  ])("count %d", (n, t) => expect(countText(n)).toBe(t));
  it.each([
    [0.4, "0 ms"],
    [999.4, "999 ms"],
    [1000, "1.00 s"],
    [12345, "12.35 s"],
  ])("time %d", (ms, t) => expect(totalTimeText(ms)).toBe(t));
});
