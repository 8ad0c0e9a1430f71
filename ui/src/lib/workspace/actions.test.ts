import { describe, expect, it } from "vitest";
import { fontChange, focusOf, resolveAction, type ActionContext } from "./actions";

const ctx = (over: Partial<ActionContext> = {}): ActionContext => ({
  focus: "none",
  tabKind: "table",
  tabOps: new Set(["reload", "commit", "undo"]),
  cmdTOpens: "query",
  ...over,
});

describe("resolving menu actions", () => {
  it.each([
    ["commit", ctx(), { kind: "tab", op: "commit" }],
    ["commit", ctx({ focus: "editor", tabKind: "query" }), { kind: "tab", op: "save" }],
    ["commit", ctx({ tabKind: "query", tabOps: new Set(["save"]) }), { kind: "tab", op: "save" }],
    ["undo", ctx(), { kind: "tab", op: "undo" }],
    ["undo", ctx({ focus: "field" }), { kind: "native", command: "undo" }],
    ["redo", ctx({ focus: "editor" }), { kind: "native", command: "redo" }],
    ["add_row", ctx(), { kind: "tab", op: "insertRow" }],
    ["add_row", ctx({ focus: "editor" }), { kind: "tab", op: "beautify" }],
    ["duplicate_rows", ctx(), { kind: "tab", op: "duplicate" }],
    ["duplicate_rows", ctx({ focus: "field" }), null],
    ["find", ctx(), { kind: "tab", op: "toggleFilters" }],
    ["find", ctx({ tabKind: "query" }), { kind: "tab", op: "find" }],
    ["reload", ctx(), { kind: "tab", op: "reload" }],
    ["reload", ctx({ tabOps: new Set() }), { kind: "workspace", op: "reload_objects" }],
    ["reload", ctx({ tabKind: null, tabOps: new Set() }), { kind: "workspace", op: "reload_objects" }],
    ["reload_workspace", ctx(), { kind: "workspace", op: "reload_objects" }],
    ["new_query", ctx(), { kind: "workspace", op: "new_query" }],
    ["new_query", ctx({ cmdTOpens: "database" }), { kind: "dialog", dialog: "schemaPicker" }],
    ["open_database", ctx(), { kind: "dialog", dialog: "schemaPicker" }],
    ["toggle_details", ctx(), { kind: "panel", panel: "right" }],
    ["font_smaller", ctx(), { kind: "font", delta: -1 }],
    ["ask_ai", ctx(), { kind: "singleton", tab: "ai" }],
    ["processes", ctx(), { kind: "singleton", tab: "processes" }],
    ["show_structure", ctx(), { kind: "tab", op: "showStructure" }],
    ["new_connection", ctx(), { kind: "workspace", op: "new_connection" }],
    ["disconnect", ctx(), { kind: "workspace", op: "disconnect" }],
    ["restore", ctx(), { kind: "dialog", dialog: "restore" }],
    ["search_db", ctx(), { kind: "dialog", dialog: "search" }],
    ["connections", ctx(), null],
    ["something_else", ctx(), null],
  ] as const)("%s → %o", (id, c, effect) => {
    expect(resolveAction(id, c)).toEqual(effect);
  });
});

describe("font steps", () => {
  const s = { editorFontSize: 12.5, gridFontSize: 9 };
  it("steps the editor in a query tab and the grid elsewhere, within their limits", () => {
    expect(fontChange(s, "query", 1)).toEqual({ editorFontSize: 13.5 });
    expect(fontChange({ ...s, editorFontSize: 24 }, "query", 1)).toEqual({ editorFontSize: 24 });
    expect(fontChange(s, "table", -1)).toEqual({ gridFontSize: 9 });
    expect(fontChange(s, null, 1)).toEqual({ gridFontSize: 10 });
    expect(fontChange({ ...s, gridFontSize: 20 }, null, 1)).toEqual({ gridFontSize: 20 });
  });
});

describe("focus", () => {
  const el = (tagName: string, inEditor = false) =>
    ({ tagName, closest: (sel: string) => (inEditor && sel === ".cm-editor" ? {} : null) }) as unknown as Element;
  it("tells the editor from other fields", () => {
    expect(focusOf(el("DIV", true))).toBe("editor");
    expect(focusOf(el("INPUT"))).toBe("field");
    expect(focusOf(el("TEXTAREA"))).toBe("field");
    expect(focusOf(el("BUTTON"))).toBe("none");
    expect(focusOf(null)).toBe("none");
  });
});
