import { describe, expect, it } from "vitest";
import type { QueryResult } from "../types";
import { answerOf, DEFAULT_AI_SETTINGS } from "../testing/assistant";
import type { AiSettings, KeyStatus, PlanStatus } from "./askAi";
import { askPlan, askReducer, asking, initialAskState, runPlan, turnOf, welcomeShown, type AskEvent, type AskState } from "./askState";

const settings: AiSettings = { ...DEFAULT_AI_SETTINGS, chatgptModel: "gpt-p" };
const chatgpt: AiSettings = { ...settings, aiProvider: "openai", openaiAuth: "chatgpt" };
const keys: KeyStatus = { claudeKey: true, openaiKey: false, antInstalled: false, antPath: null };
const plan = (showWelcome: boolean): PlanStatus => ({ signedIn: true, email: null, planUsage: true, showWelcome });
const answer = answerOf;
const rows: QueryResult = { columns: [{ name: "n", typeName: "int8" }], rows: [["1"]], affected: null, elapsedMs: 1 };
const run = (s: AskState, ...events: AskEvent[]) => events.reduce(askReducer, s);
const ready = () => run(initialAskState(), { type: "keys", keys });

describe("assistant tab: asking", () => {
  it("asks nothing for a blank question and opens the settings until the assistant is set up", () => {
    expect(askPlan(ready(), settings, "   ")).toEqual({ kind: "nothing" });
    expect(askPlan(initialAskState(), settings, "count")).toEqual({ kind: "settings" });
    // A failed status refresh leaves the key status absent again.
    expect(askPlan(run(ready(), { type: "keys", keys: null }), settings, "count")).toEqual({ kind: "settings" });
    expect(askPlan(ready(), settings, "  count  ")).toEqual({ kind: "ask", question: "count", history: [] });
  });

  it("keeps questions apart while several are in flight; each answer lands in its own turn", () => {
    let s = run(ready(), { type: "input", text: "one" }, { type: "askStarted", id: 1, question: "one", fix: false });
    expect([s.input, s.selected, asking(s)]).toEqual(["", 1, true]);
    s = run(s, { type: "input", text: "draft" }, { type: "askStarted", id: 2, question: "fix it", fix: true });
    expect([s.input, s.selected]).toEqual(["draft", 2]);
    // The second question's history holds only turns answered before it was sent: none.
    s = run(s, { type: "answered", id: 2, answer: answer(""), ms: 5 }, { type: "askFailed", id: 1, error: "rate limit", ms: 9 });
    expect(s.turns.map((t) => [t.id, t.status, t.askError ?? null])).toEqual([
      [1, "error", "rate limit"],
      [2, "done", null],
    ]);
    expect(asking(s)).toBe(false);
    // An answer arriving after Clear finds no turn.
    const cleared = run(s, { type: "askStarted", id: 3, question: "q", fix: false }, { type: "cleared" });
    expect(run(cleared, { type: "answered", id: 3, answer: answer("SELECT 1"), ms: 1 })).toBe(cleared);
  });

  it("carries the last six answered turns with SQL and their run errors into the next question", () => {
    let s = ready();
    for (let id = 1; id <= 8; id++) {
      s = run(s, { type: "askStarted", id, question: `q${id}`, fix: false }, { type: "answered", id, answer: answer(id === 4 ? "" : `SELECT ${id}`), ms: 1 });
    }
    s = run(s, { type: "runStarted", id: 8 }, { type: "runFailed", id: 8, error: "ERROR: boom", ms: 2 });
    const p = askPlan(s, settings, "next");
    expect(p.kind === "ask" && p.history.map((h) => [h.question, h.error])).toEqual([
      ["q2", null],
      ["q3", null],
      ["q5", null],
      ["q6", null],
      ["q7", null],
      ["q8", "ERROR: boom"],
    ]);
  });
});

describe("assistant tab: running", () => {
  const answered = (sql: string, modifiesData = false) =>
    run(ready(), { type: "askStarted", id: 1, question: "q", fix: false }, { type: "answered", id: 1, answer: answer(sql, modifiesData), ms: 1 });

  it.each([
    ["SELECT 1", false, false, "read"],
    ["SELECT 1", true, false, "confirm"],
    ["SELECT 1", true, true, "write"],
    ["UPDATE t SET x = 1", false, false, "confirm"],
    ["", false, true, "none"],
  ])("%j flagged %s, confirmed %s: %s", (sql, flag, confirmed, how) => {
    expect(runPlan(turnOf(answered(sql, flag), 1), "postgres", confirmed)).toBe(how);
  });

  it("closes the confirmation as the run starts, selects the turn, and keeps its last result or error", () => {
    let s = run(answered("DELETE FROM t", true), { type: "askStarted", id: 2, question: "q2", fix: false }, { type: "confirmAsked", id: 1 });
    expect([s.confirming, s.selected]).toEqual([1, 2]);
    s = run(s, { type: "runStarted", id: 1 });
    expect([s.confirming, s.selected, turnOf(s, 1)?.status]).toEqual([null, 1, "running"]);
    s = run(s, { type: "runFailed", id: 1, error: "ERROR: denied", ms: 3 }, { type: "runStarted", id: 1 });
    expect(turnOf(s, 1)?.runError).toBeUndefined();
    s = run(s, { type: "ran", id: 1, result: rows, ms: 4 });
    expect(turnOf(s, 1)).toMatchObject({ status: "done", result: rows, runMs: 4 });
  });

  it("keeps the split between its limits", () => {
    expect([0, 0.5, 1].map((share) => run(initialAskState(), { type: "split", share }).split)).toEqual([0.2, 0.5, 0.85]);
  });
});

describe("assistant tab: the ChatGPT notice", () => {
  it("shows on the ChatGPT route while the status asks for it, until it is closed", () => {
    const s = run(ready(), { type: "plan", plan: plan(true) });
    expect([welcomeShown(s, chatgpt), welcomeShown(s, settings), welcomeShown(s, { ...chatgpt, openaiAuth: "apiKey" })]).toEqual([true, false, false]);
    const closed = run(s, { type: "welcomeClosed" });
    expect([welcomeShown(closed, chatgpt), closed.plan?.signedIn]).toEqual([false, true]);
    expect(welcomeShown(run(s, { type: "plan", plan: null }), chatgpt)).toBe(false);
  });
});
