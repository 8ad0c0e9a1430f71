import { describe, expect, it } from "vitest";
import { DEFAULT_MARKER } from "../edits/editBuffer";
import type { Cell } from "../types";
import {
  cellDisplay,
  columnOffsets,
  contentHeight,
  dragWidth,
  estimateColumnWidths,
  fitColumnWidth,
  HEADER_ROOM,
  headerWidth,
  headerTitle,
  isNumericType,
  numericColumns,
  rowNumberWidth,
  scrollLeftToShow,
  scrollTopToShow,
  sortMark,
  visibleRange,
} from "./gridLayout";
import {
  contextSelect,
  copyText,
  editorResult,
  editorStartText,
  emptySelection,
  gridKey,
  mouseMode,
  pasteRows,
  selectAll,
  selectCell,
  type GridKeyContext,
  type SelectionState,
} from "./gridSelection";

describe("layout arithmetic", () => {
  it.each([
    // scrollTop, viewport, rows → from, to
    [0, 400, 1000, 0, 26],
    [0, 400, 10, 0, 10],
    [23 * 500 + 26, 400, 1000, 492, 527],
    [23 * 100000, 600, 100000, 99990, 100000],
    [0, 600, 0, 0, 0],
  ])("visibleRange(%d, %d, %d) = %d…%d", (top, vh, n, from, to) => {
    expect(visibleRange(top, vh, n)).toEqual({ from, to });
  });

  it("builds a bounded number of rows wherever a large page is scrolled", () => {
    for (const top of [0, 1234, 500_000, 2_299_000]) {
      const { from, to } = visibleRange(top, 600, 100_000);
      expect(to - from).toBeLessThanOrEqual(Math.ceil(600 / 23) + 2 * 8 + 2);
    }
  });

  it("sizes content and the row-number column", () => {
    expect(contentHeight(1000)).toBe(26 + 23000 + 4);
    expect([0, 9, 99, 1000, 100000].map(rowNumberWidth)).toEqual([34, 34, 34, 48, 64]);
    expect(columnOffsets([50, 60, 70])).toEqual({ starts: [0, 50, 110], total: 180 });
    expect(dragWidth(100, -90)).toBe(36);
  });

  it("estimates widths from the header and at most 120 rows, within 46…380", () => {
    const rows: Cell[][] = [["abc", "x".repeat(200), null, "y"]];
    for (let i = 0; i < 200; i++) rows.push(["a", "b", null, i === 150 ? "z".repeat(40) : "y"]);
    const widths = estimateColumnWidths(
      [{ name: "id" }, { name: "long" }, { name: "n" }, { name: "late" }],
      rows,
    );
    expect(widths).toEqual([46, 380, 52, 56]); // 4 chars for NULL: 4×7.5+22; row 150 is not sampled
    expect(fitColumnWidth("long", rows, 1)).toBe(900);
    expect(fitColumnWidth("late", rows, 3)).toBe(322);
  });

  it("makes a header as wide as its measured name with the room around it, sort mark included", () => {
    // A wide bold face: "amount" measures 52.4 px, past the 45.6 px its six characters were estimated at.
    const measure = (t: string) => t.length * 8.733;
    expect(headerWidth("amount", measure)).toBe(53 + HEADER_ROOM);
    expect(estimateColumnWidths([{ name: "amount" }, { name: "x" }], [["1", "a much longer value"]], measure)).toEqual([83, 165]);
    expect(fitColumnWidth("column_name", [["a"]], 0, measure)).toBe(Math.ceil(11 * 8.733) + HEADER_ROOM);
    // Without a way to measure, the estimate stands.
    expect(headerWidth("amount")).toBeCloseTo(6 * 7.6 + 26);
  });

  it.each([
    ["int4", true],
    ["float8", true],
    ["numeric(10,2)", true],
    ["BIGINT UNSIGNED", true],
    ["interval", true],
    ["longtext", true],
    ["tinytext", true],
    ["text", false],
    ["varchar", false],
    ["timestamp", false],
  ])("isNumericType(%j) = %s", (t, expected) => {
    expect(isNumericType(t)).toBe(expected);
  });

  it("guesses untyped numeric columns from the first 50 values", () => {
    const rows: Cell[][] = [
      ["1", "-2.5", null, "1e3", "x"],
      [null, "3", null, "2", "1"],
    ];
    for (let i = 0; i < 60; i++) rows.push(["7", "8", null, "9", "1"]);
    const cols = ["a", "b", "c", "d", "e"].map((name) => ({ name, typeName: "" }));
    expect(numericColumns(cols, rows)).toEqual([true, true, false, false, false]);
  });

  it("shows markers, null, empty text and long or multi-line text", () => {
    expect(cellDisplay(DEFAULT_MARKER)).toEqual({ text: "DEFAULT", kind: "default" });
    expect(cellDisplay(null)).toEqual({ text: "NULL", kind: "null" });
    expect(cellDisplay("")).toEqual({ text: "EMPTY", kind: "empty" });
    expect(cellDisplay("a\r\n\r\nb\nc")).toEqual({ text: "a b c", kind: "text" });
    const long = cellDisplay(("word \n\n").repeat(150) + "x".repeat(10_000_000));
    expect(long.text.endsWith("…")).toBe(true);
    expect(long.text).not.toMatch(/[\r\n]/);
    expect(long.text.length).toBe(301);
    expect(cellDisplay("x".repeat(299) + "🐘".repeat(10)).text).toBe("x".repeat(299) + "…");
  });

  it("labels headers and sort marks", () => {
    expect(headerTitle({ name: "id", typeName: "int4" })).toBe("id · int4");
    expect(headerTitle({ name: "id", typeName: "" })).toBe("id");
    const sorts = [{ column: "a", desc: false }, { column: "b", desc: true }];
    expect([sortMark(sorts, "a"), sortMark(sorts, "b"), sortMark(sorts, "c")]).toEqual(["▲1", "▼2", ""]);
    expect(sortMark([{ column: "a", desc: true }], "a")).toBe("▼");
  });

  it("scrolls a row just under the header, or 12 px above the bottom edge", () => {
    expect(scrollTopToShow(10, 500, 400)).toBe(230); // above: row top 256 sits under the header
    expect(scrollTopToShow(30, 0, 400)).toBe(26 + 31 * 23 - 400 + 12);
    expect(scrollTopToShow(5, 0, 400)).toBe(0); // already visible
    expect(scrollLeftToShow(0, 100, 300, 800, 40)).toBe(0);
    expect(scrollLeftToShow(900, 100, 0, 800, 40)).toBe(40 + 1000 - 800 + 12);
    expect(scrollLeftToShow(100, 100, 0, 800, 40)).toBe(0);
  });
});

describe("selection", () => {
  const click = (s: SelectionState, r: number, mods = { shift: false, mod: false }) =>
    selectCell(s, r, 0, mouseMode(mods));

  it("Ctrl-clicking rows 5, 2 and 5 again leaves [2]", () => {
    let s = emptySelection;
    for (const r of [5, 2, 5]) s = click(s, r, { shift: false, mod: true });
    expect(s.selection.rows).toEqual([2]);
  });

  it("extends from the anchor in either direction and keeps the anchor", () => {
    let s = click(emptySelection, 4);
    s = click(s, 7, { shift: true, mod: false });
    expect(s.selection.rows).toEqual([4, 5, 6, 7]);
    s = click(s, 2, { shift: true, mod: false });
    expect(s.selection.rows).toEqual([2, 3, 4]);
    expect(s.anchor).toBe(4);
  });

  it("right-click keeps a selection holding the row, else selects that row", () => {
    let s = selectCell(selectCell(emptySelection, 1, 0, "set"), 3, 0, "extend");
    const kept = contextSelect(s, 2, 4);
    expect(kept.selection).toEqual({ rows: [1, 2, 3], focus: { r: 2, c: 4 } });
    expect(kept.anchor).toBe(1);
    s = contextSelect(s, 9, 1);
    expect(s).toEqual({ selection: { rows: [9], focus: { r: 9, c: 1 } }, anchor: 9 });
  });

  it("select all keeps the focus or starts at the first cell", () => {
    expect(selectAll(emptySelection, 3).selection).toEqual({ rows: [0, 1, 2], focus: { r: 0, c: 0 } });
    expect(selectAll(selectCell(emptySelection, 2, 1, "set"), 3).selection.focus).toEqual({ r: 2, c: 1 });
    expect(selectAll(emptySelection, 0).selection).toEqual({ rows: [], focus: null });
  });
});

describe("keyboard", () => {
  const ctx: GridKeyContext = { rowCount: 100, colCount: 5, viewportHeight: 400, editable: true };
  const key = (k: string, mods: Partial<{ shift: boolean; mod: boolean; alt: boolean }> = {}) => ({
    key: k,
    shift: false,
    mod: false,
    alt: false,
    ...mods,
  });
  const at = (r: number, c: number) => selectCell(emptySelection, r, c, "set");
  const moved = (s: SelectionState, k: ReturnType<typeof key>, c = ctx) => {
    const a = gridKey(s, k, c);
    if (a?.type !== "move") throw new Error(`expected a move, got ${JSON.stringify(a)}`);
    return a.state;
  };

  it("Arrow Down with no focus goes from row 0 to row 1; with Shift and no anchor it selects only row 1", () => {
    expect(moved(emptySelection, key("ArrowDown")).selection).toEqual({ rows: [1], focus: { r: 1, c: 0 } });
    const s = moved(emptySelection, key("ArrowDown", { shift: true }));
    expect(s.selection.rows).toEqual([1]);
    expect(s.anchor).toBe(1);
  });

  it.each<[string, Partial<{ shift: boolean; mod: boolean }>, [number, number]]>([
    ["ArrowDown", { mod: true }, [99, 2]],
    ["ArrowUp", { mod: true }, [0, 2]],
    ["ArrowUp", {}, [9, 2]],
    ["ArrowRight", {}, [10, 3]],
    ["ArrowRight", { mod: true }, [10, 4]],
    ["ArrowLeft", { mod: true }, [10, 0]],
    ["Tab", {}, [10, 3]],
    ["Tab", { shift: true }, [10, 1]],
    ["PageDown", {}, [26, 2]], // ⌊400 / 23⌋ − 1 = 16
    ["PageUp", {}, [0, 2]],
  ])("%s %o from (10, 2) → %j", (k, mods, [r, c]) => {
    expect(moved(at(10, 2), key(k, mods)).selection.focus).toEqual({ r, c });
  });

  it("clamps at the edges and leaves Shift+Left/Right alone", () => {
    expect(moved(at(99, 4), key("ArrowDown")).selection.focus).toEqual({ r: 99, c: 4 });
    expect(moved(at(99, 4), key("Tab")).selection.focus).toEqual({ r: 99, c: 4 });
    expect(gridKey(at(3, 3), key("ArrowLeft", { shift: true }), ctx)).toBeNull();
    expect(gridKey(emptySelection, key("ArrowDown"), { ...ctx, rowCount: 0 })).toBeNull();
  });

  it("deletes with Delete or Mod+Backspace only, and only when editable with a selection", () => {
    const s = selectCell(at(2, 0), 4, 0, "extend");
    expect(gridKey(s, key("Backspace"), ctx)).toBeNull();
    expect(gridKey(s, key("Delete"), ctx)).toEqual({ type: "delete", rows: [2, 3, 4] });
    expect(gridKey(s, key("Backspace", { mod: true }), ctx)).toEqual({ type: "delete", rows: [2, 3, 4] });
    expect(gridKey(s, key("Delete"), { ...ctx, editable: false })).toBeNull();
    expect(gridKey(emptySelection, key("Delete"), ctx)).toBeNull();
  });

  it("opens the editor with a typed character, or with the cell's text on Enter", () => {
    expect(gridKey(at(1, 1), key("x"), ctx)).toEqual({ type: "edit", cell: { r: 1, c: 1 }, text: "x" });
    expect(gridKey(at(1, 1), key("é"), ctx)).toEqual({ type: "edit", cell: { r: 1, c: 1 }, text: "é" });
    expect(gridKey(at(1, 1), key("Enter"), ctx)).toEqual({ type: "edit", cell: { r: 1, c: 1 } });
    expect(gridKey(at(1, 1), key("x"), { ...ctx, editable: false })).toBeNull();
    expect(gridKey(emptySelection, key("x"), ctx)).toBeNull();
    expect(gridKey(at(1, 1), key("x", { alt: true }), ctx)).toBeNull();
    expect(gridKey(at(1, 1), key("F2"), ctx)).toBeNull();
  });

  it("maps the Mod shortcuts", () => {
    expect(gridKey(at(1, 1), key("Enter", { mod: true }), ctx)).toEqual({ type: "quickLook", cell: { r: 1, c: 1 } });
    expect(gridKey(at(1, 1), key("C", { mod: true, shift: true }), ctx)).toEqual({ type: "copyCell", cell: { r: 1, c: 1 } });
    expect(gridKey(at(1, 1), key("c", { mod: true }), ctx)).toEqual({ type: "copy" });
    const all = gridKey(at(1, 1), key("a", { mod: true }), { ...ctx, rowCount: 3 });
    expect(all).toEqual({ type: "selectAll", state: { selection: { rows: [0, 1, 2], focus: { r: 1, c: 1 } }, anchor: 1 } });
  });
});

describe("copy, paste and the editor", () => {
  const rows: Cell[][] = [
    ["1", null, "a\tb"],
    ["2", DEFAULT_MARKER, "c"],
  ];

  it("copies nothing, one cell, or the rows as TSV", () => {
    expect(copyText({ rows: [], focus: { r: 0, c: 0 } }, rows)).toBeNull();
    expect(copyText({ rows: [0], focus: { r: 0, c: 1 } }, rows)).toBe("NULL");
    expect(copyText({ rows: [1], focus: { r: 1, c: 1 } }, rows)).toBe("NULL");
    expect(copyText({ rows: [0, 1], focus: { r: 0, c: 0 } }, rows)).toBe("1\tNULL\ta b\n2\tNULL\tc");
  });

  it.each<[string, string[][] | null]>([
    ["", null],
    ["one", [["one"]]],
    ["two\twords\n", [["two", "words"]]],
    ["a\tb\r\nc\td\r\n", [["a", "b"], ["c", "d"]]],
    ['"multi\nline"\tx\n', [["multi\nline", "x"]]],
    ["trailing\n\n", [["trailing"]]],
  ])("pasteRows(%j)", (text, expected) => {
    expect(pasteRows(text)).toEqual(expected);
  });

  it("starts and commits the editor", () => {
    expect(editorStartText("q", "value")).toBe("q");
    expect(editorStartText(undefined, "value")).toBe("value");
    expect(editorStartText(undefined, null)).toBe("");
    expect(editorStartText(undefined, DEFAULT_MARKER)).toBe("");
    expect(editorResult("value", "value")).toBeUndefined();
    expect(editorResult("new", "value")).toBe("new");
    expect(editorResult("", "value")).toBe("");
    expect(editorResult("", null)).toBeUndefined();
    expect(editorResult("", DEFAULT_MARKER)).toBeUndefined();
    expect(editorResult("x", null)).toBe("x");
  });
});
