// @vitest-environment happy-dom
import {
  CompletionContext,
  completionStatus,
  currentCompletions,
  selectedCompletionIndex,
  startCompletion,
  type CompletionResult,
  type CompletionSource,
} from "@codemirror/autocomplete";
import { undo } from "@codemirror/commands";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { act, createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import { beautify, languageFor, SqlEditor, type SqlEditorHandle, type SqlEditorProps } from "./SqlEditor";

const dom = rootPerTest();

function render(p: Partial<SqlEditorProps> = {}, ref = createRef<SqlEditorHandle>()) {
  act(() =>
    dom.root.render(
      <SqlEditor value="" driver="postgres" tables={[]} uppercaseKeywords closeBrackets ref={ref} {...p} />,
    ),
  );
  return ref;
}
const view = () => EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
const key = (k: string, init: KeyboardEventInit = {}) => {
  const ev = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
  act(() => void view().contentDOM.dispatchEvent(ev));
  return ev;
};
const select = (from: number, to = from) => act(() => view().dispatch({ selection: { anchor: from, head: to } }));

describe("SqlEditor", () => {
  it("offers its text and selection to its owner and reports changes and the cursor", () => {
    const onChange = vi.fn();
    const onCursor = vi.fn();
    const ed = render({ value: "SELECT 1;\nSELECT 22", onChange, onCursor });
    expect(ed.current!.getValue()).toBe("SELECT 1;\nSELECT 22");
    select(17, 12);
    expect(ed.current!.getSelection()).toEqual({ from: 12, to: 17, head: 12, text: "LECT " });
    expect(onCursor).toHaveBeenLastCalledWith(2, 3, 12);
    act(() => ed.current!.replaceRange(0, 6, "select"));
    expect(onChange).toHaveBeenLastCalledWith("select 1;\nSELECT 22");
    act(() => ed.current!.setValue("TABLE t"));
    expect(onChange).toHaveBeenLastCalledWith("TABLE t");
    expect(ed.current!.getValue()).toBe("TABLE t");
  });

  it("shows the placeholder while empty", () => {
    render();
    expect(document.querySelector(".cm-placeholder")?.textContent).toBe(
      "-- Write your SQL here. Ctrl+↵ runs the statement under the cursor.",
    );
  });

  it("runs its own keys, consumes them, and calls the callbacks of the latest render", () => {
    const first = vi.fn();
    const p = { onRunCurrent: first, onRunAll: vi.fn(), onBeautify: vi.fn(), onSave: vi.fn() };
    render({ value: "SELECT 1", ...p });
    const latest = vi.fn();
    render({ value: "ignored after the first render", ...p, onRunCurrent: latest });
    expect(key("Enter", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(latest).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();
    key("Enter", { ctrlKey: true, shiftKey: true });
    expect(p.onRunAll).toHaveBeenCalledTimes(1);
    expect(key("i", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(p.onBeautify).toHaveBeenCalledTimes(1);
    expect(key("s", { ctrlKey: true }).defaultPrevented).toBe(true);
    expect(p.onSave).toHaveBeenCalledTimes(1);
    expect(view().state.doc.toString()).toBe("SELECT 1");
  });

  it("toggles a block comment around the selection", () => {
    const ed = render({ value: "SELECT a, b FROM t" });
    select(7, 9);
    key("/", { ctrlKey: true, altKey: true });
    expect(ed.current!.getValue()).toBe("SELECT /* a, */ b FROM t");
    key("/", { ctrlKey: true, altKey: true });
    expect(ed.current!.getValue()).toBe("SELECT a, b FROM t");
  });

  it("opens the search panel", () => {
    const ed = render({ value: "SELECT 1" });
    expect(document.querySelector(".cm-search")).toBeNull();
    act(() => ed.current!.find());
    expect(document.querySelector(".cm-search")).not.toBeNull();
  });

  it("reconfigures in place: the text, the cursor and the undo history stay", () => {
    const ed = render({ value: "SELECT 1", tables: ["a"] });
    act(() => ed.current!.replaceRange(8, 8, " + 1"));
    select(3);
    render({ driver: "mysql", tables: ["a", "b"], uppercaseKeywords: false, closeBrackets: false }, ed);
    expect(ed.current!.getValue()).toBe("SELECT 1 + 1");
    expect(ed.current!.getSelection().head).toBe(3);
    act(() => void undo(view()));
    expect(ed.current!.getValue()).toBe("SELECT 1");
  });

  it("takes new table names for completion without being made again", async () => {
    const ed = render({ value: "SELECT * FROM ord", tables: ["users"] });
    const before = view();
    render({ tables: ["orders"] }, ed);
    expect(view()).toBe(before);
    const sources = view().state.languageDataAt<CompletionSource>("autocomplete", 17);
    const ctx = new CompletionContext(view().state, 17, false);
    const labels = (await Promise.all(sources.map((s) => s(ctx)))).flatMap((r) => (r ? r.options : [])).map((o) => o.label);
    expect(labels).toContain("orders");
    expect(labels).not.toContain("users");
  });
});

// Completion as the editor's language offers it at the end of `doc` ("|" marks the cursor when given).
async function complete(doc: string, driver: string, tables: string[], upper: boolean): Promise<string[]> {
  const pos = doc.includes("|") ? doc.indexOf("|") : doc.length;
  const state = EditorState.create({ doc: doc.replace("|", ""), extensions: [languageFor(driver, tables, upper)] });
  const ctx = new CompletionContext(state, pos, false);
  const sources = state.languageDataAt<CompletionSource>("autocomplete", pos);
  const results = (await Promise.all(sources.map((s) => s(ctx)))).filter((r): r is CompletionResult => !!r);
  const typed = doc.slice(0, pos).match(/\w*$/)![0].toLowerCase();
  return results
    .flatMap((r) => r.options)
    .filter((o) => o.label.toLowerCase().startsWith(typed))
    .sort((a, b) => (b.boost ?? 0) - (a.boost ?? 0))
    .map((o) => o.label);
}

describe("completion", () => {
  it("offers the dialect's words in the chosen case and the tables first", async () => {
    for (const driver of ["postgres", "mysql"]) {
      const upper = await complete("SELECT * FROM sel", driver, ["select_log", "users"], true);
      expect(upper[0]).toBe("select_log");
      expect(upper).toContain("SELECT");
      expect(upper).not.toContain("select");
      const lower = await complete("SELECT * FROM sel", driver, ["select_log"], false);
      expect(lower).toContain("select");
      expect(lower).not.toContain("SELECT");
    }
    expect(await complete("SELECT * FROM us", "postgres", ["users", "user_roles"], true)).toEqual(
      expect.arrayContaining(["users", "user_roles"]),
    );
  });

  it("completes table names whatever the other names hold, and writes the names that need it quoted", async () => {
    const tables = ["orders", "order items", "año", "Kunden", "user", "2024_log"];
    // What the editor lists after the typed text, as it matches the options itself.
    const listed = async (doc: string, driver: string) => {
      render({ value: doc, driver, tables });
      select(doc.length);
      act(() => void startCompletion(view()));
      for (let i = 0; i < 100 && completionStatus(view().state) !== "active"; i++) await act(() => new Promise((r) => setTimeout(r, 10)));
      const labels = currentCompletions(view().state).map((o) => o.label);
      act(() => dom.root.render(null));
      return labels;
    };
    for (const driver of ["postgres", "mysql"]) {
      expect(await listed("select * from ord", driver), driver).toEqual(expect.arrayContaining(["orders", "order items"]));
      expect(await listed("select * from añ", driver), driver).toContain("año");
      expect(await listed("select * from kun", driver), driver).toContain("Kunden");
    }
    const inserted = async (driver: string, label: string) => {
      const state = EditorState.create({ doc: "select * from x", extensions: [languageFor(driver, tables, true)] });
      const ctx = new CompletionContext(state, state.doc.length, false);
      const results = await Promise.all(state.languageDataAt<CompletionSource>("autocomplete", state.doc.length).map((s) => s(ctx)));
      const option = results.flatMap((r) => (r ? r.options : [])).find((o) => o.label === label)!;
      return typeof option.apply === "string" ? option.apply : option.label;
    };
    expect(await inserted("postgres", "orders")).toBe("orders");
    expect(await inserted("postgres", "order items")).toBe('"order items"');
    expect(await inserted("postgres", "año")).toBe("año");
    expect(await inserted("postgres", "Kunden")).toBe('"Kunden"');
    expect(await inserted("postgres", "user")).toBe('"user"');
    expect(await inserted("mysql", "order items")).toBe("`order items`");
    expect(await inserted("mysql", "Kunden")).toBe("Kunden");
    expect(await inserted("mysql", "2024_log")).toBe("`2024_log`");
  });

  it("offers nothing inside strings, quoted names and comments, nor after a dot", async () => {
    for (const [doc, driver] of [
      ["SELECT 'us|'", "postgres"],
      ['SELECT "us|"', "postgres"],
      ["SELECT `us|`", "mysql"],
      ["SELECT 1 -- us|", "postgres"],
      ["SELECT 1 # us|", "mysql"],
      ["SELECT /* us| */ 1", "postgres"],
      ["SELECT t.|", "postgres"],
    ] as const) {
      expect(await complete(doc, driver, ["users"], true), doc).toEqual([]);
    }
  });
});

describe("Enter while completion is open", () => {
  // Waits until the completion list shows and the editor takes keys for it.
  async function listOpen(): Promise<void> {
    for (let i = 0; i < 100 && completionStatus(view().state) !== "active"; i++) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(completionStatus(view().state)).toBe("active");
    expect(currentCompletions(view().state).length).toBeGreaterThan(0);
    await act(() => new Promise((r) => setTimeout(r, 100)));
  }

  it("makes a new line unless the user has moved into the list", async () => {
    for (const driver of ["postgres", "mysql"]) {
      const ed = render({ value: "select * from t order by id", driver, tables: ["t"] });
      select(view().state.doc.length);
      act(() => void startCompletion(view()));
      await listOpen();
      expect(key("Enter").defaultPrevented).toBe(true);
      expect(ed.current!.getValue(), driver).toBe("select * from t order by id\n");

      // Moving into the list and pressing Enter takes the chosen word.
      act(() => ed.current!.setValue("select * from t order by id"));
      select(view().state.doc.length);
      act(() => void startCompletion(view()));
      await listOpen();
      key("ArrowDown");
      const chosen = currentCompletions(view().state)[selectedCompletionIndex(view().state)!].label;
      key("Enter");
      expect(ed.current!.getValue(), driver).toBe(`select * from t order by ${chosen}`);
      act(() => dom.root.render(null));
    }
  });
});

describe("the text told to the owner", () => {
  it("is the document's text after every kind of change, edited or whole", () => {
    const onChange = vi.fn();
    render({ value: "SELECT 1;\r\nSELECT 2", onChange });
    const end = () => view().state.doc.length;
    const cases: [string, () => Parameters<EditorView["dispatch"]>[0]][] = [
      ["typed at the end", () => ({ changes: { from: end(), insert: "x" } })],
      ["typed at the start", () => ({ changes: { from: 0, insert: "-- a\n" } })],
      ["several ranges at once", () => ({ changes: [{ from: 1, to: 3 }, { from: 6, insert: "yy" }, { from: 9, to: 12, insert: "\r\nz" }] })],
      ["a line break in a paste", () => ({ changes: { from: 4, insert: "one\ntwo\r\nthree" } })],
      ["all removed", () => ({ changes: { from: 0, to: end() } })],
      ["into an empty text", () => ({ changes: { from: 0, insert: "TABLE t" } })],
    ];
    for (const [name, spec] of cases) {
      act(() => view().dispatch(spec()));
      expect(onChange, name).toHaveBeenLastCalledWith(view().state.doc.toString());
    }
    act(() => void undo(view()));
    expect(onChange, "undone").toHaveBeenLastCalledWith(view().state.doc.toString());
  });
});

describe("beautify", () => {
  it("formats the whole text when the selection is only white space, as one edit undo takes back", () => {
    const onChange = vi.fn();
    const ed = render({ value: "select a,b from t where x=1", onChange });
    select(6, 7);
    let error: string | null = "unset";
    act(() => void (error = beautify(ed.current!, "postgres", true)));
    expect(error).toBeNull();
    expect(ed.current!.getValue()).toBe("SELECT\n  a,\n  b\nFROM\n  t\nWHERE\n  x = 1");
    expect(onChange).toHaveBeenLastCalledWith(ed.current!.getValue());
    act(() => void undo(view()));
    expect(ed.current!.getValue()).toBe("select a,b from t where x=1");
  });

  it("formats only a selection with text, keeping keyword case when asked", () => {
    const ed = render({ value: "-- keep\nselect `a` from t;\nselect 2" });
    select(8, 26);
    act(() => void beautify(ed.current!, "mysql", false));
    expect(ed.current!.getValue()).toBe("-- keep\nselect\n  `a`\nfrom\n  t;\nselect 2");
  });

  it("leaves the text alone when the formatter cannot read it", () => {
    const ed = render({ value: "SELECT 'unclosed" });
    let error: string | null = null;
    act(() => void (error = beautify(ed.current!, "postgres", true)));
    expect(error).toMatch(/.+/);
    expect(ed.current!.getValue()).toBe("SELECT 'unclosed");
  });
});
