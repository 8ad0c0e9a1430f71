import { describe, expect, it } from "vitest";
import {
  answerWrites,
  askRequest,
  consoleEntry,
  cutQuestion,
  editorText,
  formatDuration,
  historyOf,
  isReady,
  rowsLabel,
  runsByItself,
  shownResult,
  statusLabel,
  type AiSettings,
  type AskTurn,
  type KeyStatus,
  type PlanStatus,
} from "./askAi";
import { answerOf, DEFAULT_AI_SETTINGS } from "../testing/assistant";

const base: AiSettings = DEFAULT_AI_SETTINGS;
const noKeys: KeyStatus = { claudeKey: false, openaiKey: false, antInstalled: false, antPath: null };
const answer = answerOf;

describe("readiness and the status label", () => {
  const plan = (signedIn: boolean, planUsage: boolean, email: string | null = null): PlanStatus => ({
    signedIn,
    planUsage,
    email,
    showWelcome: false,
  });
  const cases: [string, AiSettings, KeyStatus | null, PlanStatus | null, boolean, string][] = [
    ["claude key", base, { ...noKeys, claudeKey: true }, null, true, "Anthropic API key"],
    ["claude no key", base, noKeys, null, false, "not set up"],
    ["claude, status failed", base, null, null, false, "not set up"],
    ["ant found", { ...base, claudeAuth: "antCli" }, { ...noKeys, antInstalled: true }, null, true, "Signed in with Anthropic (ant CLI)"],
    ["ant missing", { ...base, claudeAuth: "antCli" }, { ...noKeys, claudeKey: true }, null, false, "ant CLI not installed"],
    ["openai key", { ...base, aiProvider: "openai" }, { ...noKeys, openaiKey: true }, null, true, "OpenAI API key"],
    ["openai none", { ...base, aiProvider: "openai" }, { ...noKeys, claudeKey: true }, null, false, "not set up"],
    ["plan with model", { ...base, aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "gpt-p" }, noKeys, plan(true, true, "a@b.c"), true, "ChatGPT · a@b.c"],
    ["plan without model", { ...base, aiProvider: "openai", openaiAuth: "chatgpt" }, noKeys, plan(true, true), false, "ChatGPT"],
    ["plan not granted", { ...base, aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "g" }, noKeys, plan(true, false), false, "ChatGPT plan usage not granted"],
    ["plan signed out", { ...base, aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "g" }, noKeys, null, false, "not signed in with ChatGPT"],
  ];
  it.each(cases)("%s", (_, s, keys, p, ready, label) => {
    expect(isReady(s, keys, p)).toBe(ready);
    expect(statusLabel(s, keys, p)).toBe(label);
  });
});

describe("history and request", () => {
  it("carries the last six turns that have SQL, with their run errors", () => {
    const turns: AskTurn[] = [];
    for (let i = 1; i <= 9; i++) turns.push({ id: i, question: `q${i}`, status: "done", answer: answer(i === 5 ? "" : `SELECT ${i}`) });
    turns.push({ id: 10, question: "failed", status: "error", askError: "boom" });
    turns[8].runError = "ERROR: no";
    expect(historyOf(turns)).toEqual([
      { question: "q3", sql: "SELECT 3", error: null },
      { question: "q4", sql: "SELECT 4", error: null },
      { question: "q6", sql: "SELECT 6", error: null },
      { question: "q7", sql: "SELECT 7", error: null },
      { question: "q8", sql: "SELECT 8", error: null },
      { question: "q9", sql: "SELECT 9", error: "ERROR: no" },
    ]);
  });
  it("writes the request keys in the core's order with the current model", () => {
    const r = askRequest({ ...base, aiProvider: "openai", openaiAuth: "chatgpt", chatgptModel: "gpt-p" }, "q", []);
    expect(Object.keys(r)).toEqual(["provider", "claudeAuth", "openaiAuth", "model", "question", "history"]);
    expect(r.model).toBe("gpt-p");
  });
});

describe("running", () => {
  it("never trusts the model's flag to call a statement read-only", () => {
    expect(answerWrites(answer("SELECT 1"), "postgres")).toBe(false);
    expect(answerWrites(answer("SELECT 1", true), "postgres")).toBe(true);
    expect(answerWrites(answer("UPDATE t SET a = 1"), "postgres")).toBe(true);
    expect(answerWrites(answer("DELETE FROM t"), "mysql")).toBe(true);
  });
  it("runs by itself only when read-only, auto-run is on and safe mode is off", () => {
    expect(runsByItself(answer("SELECT 1"), "postgres", true, false)).toBe(true);
    expect(runsByItself(answer("SELECT 1"), "postgres", true, true)).toBe(false);
    expect(runsByItself(answer("SELECT 1"), "postgres", false, false)).toBe(false);
    expect(runsByItself(answer("UPDATE t SET a = 1"), "postgres", true, false)).toBe(false);
    expect(runsByItself(answer(""), "postgres", true, false)).toBe(false);
  });
  it("shows the last result with columns", () => {
    const r = (n: number, cols: number) => ({ columns: Array.from({ length: cols }, (_, i) => ({ name: `c${i}`, typeName: "" })), rows: [], affected: n, elapsedMs: 0 });
    expect(shownResult([r(1, 1), r(2, 0)])?.affected).toBe(1);
    expect(shownResult([r(1, 0), r(2, 0)])?.affected).toBe(2);
    expect(shownResult([])).toBeUndefined();
    expect(rowsLabel(r(3, 0))).toBe("3 rows affected");
    expect(rowsLabel({ ...r(0, 1), rows: [["a"], ["b"]] })).toBe("2 rows");
  });
  it("formats texts for the console, the editor and the bottom bar", () => {
    expect(formatDuration(undefined)).toBe("");
    expect(formatDuration(999.4)).toBe("999 ms");
    expect(formatDuration(1250)).toBe("1.3 s");
    expect(consoleEntry(answer("SELECT 1"), "how\n many\t rows")).toBe("-- Ask AI (m): how many rows\nSELECT 1");
    expect(editorText("a\nb", "SELECT 1")).toBe("-- a b\nSELECT 1;\n");
    expect(cutQuestion("x".repeat(80))).toBe("x".repeat(80));
    expect(cutQuestion("é".repeat(81))).toBe(`${"é".repeat(80)}…`);
  });
});
