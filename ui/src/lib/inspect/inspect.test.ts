import { describe, expect, it, vi } from "vitest";
import {
  characterCount,
  createRefresher,
  fieldChanged,
  fieldMatches,
  fieldPlaceholder,
  fieldShape,
  infoValue,
  jsonShape,
  killLogLine,
  killMenuLabel,
  killText,
  killTitle,
  minifyJson,
  prettyJson,
  processDataKey,
} from "./inspect";

describe("quick-look", () => {
  it.each([
    ['{"a":[1,2]}', true],
    ["[]", true],
    ["12", false],
    ['"text"', false],
    ["null", false],
    ["{broken", false],
    ["", false],
  ])("offers JSON formatting for %j: %s", (text, offered) => {
    expect(jsonShape(text) !== undefined).toBe(offered);
  });

  it("pretty-prints with two blanks and minifies", () => {
    const v = jsonShape('{ "a": [1, {"b": null}] }')!;
    expect(prettyJson(v)).toBe('{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}');
    expect(minifyJson(v)).toBe('{"a":[1,{"b":null}]}');
  });

  it("counts characters with separators and no singular", () => {
    expect([characterCount(1), characterCount(1234567)]).toEqual(["1 characters", "1,234,567 characters"]);
  });
});

describe("process list", () => {
  it("keys the grid by the ids and their order only", () => {
    const r = (rows: (string | null)[][]) => ({ columns: [], rows, affected: null, elapsedMs: 0 });
    expect(processDataKey(r([["7", "idle"], ["9", "active"]]))).toBe("2-7,9");
    expect(processDataKey(r([["7", "active"], ["9", "idle"]]))).toBe("2-7,9");
    expect(processDataKey(r([["9", "x"], ["7", "y"]]))).toBe("2-9,7");
  });

  it("words the kill confirmation, and the console line as the statement that ran", () => {
    expect([killTitle(1), killText(["42"])]).toEqual(["Terminate 1 process?", "Process id: 42. Their open transactions will be rolled back."]);
    expect([killTitle(2), killText(["1", "2"])]).toEqual([
      "Terminate 2 processes?",
      "Process ids: 1, 2. Their open transactions will be rolled back.",
    ]);
    expect([killLogLine("KILL 5"), killLogLine("SELECT pg_terminate_backend(5)")]).toEqual([
      "KILL 5;",
      "SELECT pg_terminate_backend(5);",
    ]);
    expect([killMenuLabel(1), killMenuLabel(3)]).toEqual(["Kill process…", "Kill 3 processes…"]);
  });

  it("skips refresh ticks while a load is still running, and stops", async () => {
    vi.useFakeTimers();
    try {
      let finish: () => void = () => {};
      const load = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
      const r = createRefresher(load, 2000, { setInterval: (f, ms) => setInterval(f, ms), clearInterval: (id) => clearInterval(id as number) });
      r.start();
      r.start();
      await vi.advanceTimersByTimeAsync(2000);
      expect(load).toHaveBeenCalledTimes(1);
      // A slow server: three more ticks pass while the first load runs.
      await vi.advanceTimersByTimeAsync(6000);
      expect(load).toHaveBeenCalledTimes(1);
      finish();
      await vi.advanceTimersByTimeAsync(2000);
      expect(load).toHaveBeenCalledTimes(2);
      finish();
      r.stop();
      expect(r.active).toBe(false);
      await vi.advanceTimersByTimeAsync(10000);
      expect(load).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("details fields", () => {
  it.each([
    ["x".repeat(60), false, 1],
    ["x".repeat(61), true, 3],
    ["x".repeat(400), true, 8],
    ["a\nb", true, 3],
    [null, false, 1],
  ])("shapes %j", (value, multiline, rows) => {
    expect(fieldShape(value)).toEqual({ multiline, rows });
  });

  it("tells null from the empty text, and compares a null value as empty", () => {
    expect([fieldPlaceholder(null, false), fieldPlaceholder("", false), fieldPlaceholder("x".repeat(70), true)]).toEqual(["NULL", "EMPTY", undefined]);
    expect([fieldChanged("", null), fieldChanged("a", null), fieldChanged("a", "a"), fieldChanged("", "a")]).toEqual([false, true, false, true]);
    expect([infoValue("NULL"), infoValue("null"), infoValue("")]).toEqual([null, "null", ""]);
    expect([fieldMatches("CreatedAt", "creat"), fieldMatches("id", ""), fieldMatches("id", "x")]).toEqual([true, true, false]);
  });
});
