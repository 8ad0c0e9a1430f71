// @vitest-environment happy-dom
import { act, createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import type { Cell, ColumnMeta } from "../lib/types";
import { DataGrid, type DataGridHandle, type DataGridProps } from "./DataGrid";

const dom = rootPerTest();

const cols: ColumnMeta[] = [
  { name: "id", typeName: "int4" },
  { name: "name", typeName: "text" },
];
const makeRows = (n: number): Cell[][] => Array.from({ length: n }, (_, i) => [String(i + 1), i % 3 === 0 ? null : `name ${i}`]);

const render = (p: Partial<DataGridProps> & { rows: Cell[][] }) => act(() => dom.root.render(<DataGrid columns={cols} {...p} />));
const grid = () => document.querySelector(".grid") as HTMLDivElement;
const cell = (r: number, c: number) => document.querySelector(`.g-row[data-r="${r}"] .g-cell[data-c="${c}"]`) as HTMLElement;
const press = (key: string, mods: KeyboardEventInit = {}, target: Element = grid()) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods })));
const mouse = (el: Element, type: string, init: MouseEventInit = {}) =>
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })));
const editor = () => document.querySelector(".g-editor") as HTMLInputElement | null;

describe("DataGrid", () => {
  it("builds only the rows near the viewport, whatever the row count", () => {
    render({ rows: makeRows(100_000), rowNumbers: true });
    // 600 px until measured: rows 0 … ⌈600/23⌉ + 8 − 1.
    expect(document.querySelectorAll(".g-row")).toHaveLength(35);
    expect((document.querySelector(".g-content") as HTMLElement).style.height).toBe(`${26 + 100_000 * 23 + 4}px`);
    grid().scrollTop = 50_000 * 23;
    act(() => void grid().dispatchEvent(new Event("scroll")));
    const shown = [...document.querySelectorAll(".g-row")].map((r) => Number((r as HTMLElement).dataset.r));
    expect(shown.length).toBeLessThan(60);
    expect(shown).toContain(50_000);
    expect(cell(50_000, 0).textContent).toBe("50001");
    expect([...document.querySelectorAll(".g-rncol .g-rn")].map((e) => e.textContent)).toContain("50001");
    expect(document.querySelectorAll(".g-rncol .g-rn").length).toBe(shown.length);
  });

  it("shows NULL, EMPTY and the DEFAULT marker apart, and 30 placeholder rows when empty", () => {
    render({ rows: [[null, ""], ["1", "\0DEFAULT\0"]] });
    expect(cell(0, 0).textContent).toBe("NULL");
    expect(cell(0, 1).textContent).toBe("EMPTY");
    expect(cell(1, 1).querySelector(".g-default")?.textContent).toBe("DEFAULT");
    // A foreign key is followed from a value; a pending DEFAULT has none yet.
    render({ rows: [["1", "7"], ["2", "\0DEFAULT\0"]], foreign: { name: { schema: "public", table: "teams", column: "id" } }, dataKey: "fk" });
    expect(cell(0, 1).querySelector(".g-fk")).not.toBeNull();
    expect(cell(1, 1).querySelector(".g-fk")).toBeNull();
    expect(cell(1, 0).className).toContain("num");
    render({ rows: [], dataKey: "empty" });
    expect(document.querySelectorAll(".g-placeholder")).toHaveLength(30);
  });

  it("moves, extends and reports the selection from the keyboard", () => {
    const seen: number[][] = [];
    render({ rows: makeRows(10), onSelectionChange: (s) => seen.push(s.rows) });
    press("ArrowDown", { shiftKey: true });
    press("ArrowDown", { shiftKey: true });
    press("ArrowDown", { ctrlKey: true });
    expect(seen).toEqual([[], [1], [1, 2], [9]]);
    mouse(cell(4, 1), "mousedown");
    mouse(cell(2, 1), "mousedown", { ctrlKey: true });
    mouse(cell(4, 1), "mousedown", { ctrlKey: true });
    expect(seen.at(-1)).toEqual([2]);
    expect(cell(4, 1).className).toContain("focus");
  });

  it("edits in place: a typed letter starts the editor, Enter commits, unchanged text reports nothing", () => {
    const onEdit = vi.fn();
    render({ rows: makeRows(5), editable: true, onEdit });
    mouse(cell(1, 1), "mousedown");
    press("x");
    expect(editor()?.value).toBe("x");
    press("Enter", {}, editor()!);
    expect(onEdit).toHaveBeenCalledWith(1, 1, "x");
    expect(editor()).toBeNull();
    expect(document.activeElement).toBe(grid());

    mouse(cell(1, 1), "dblclick");
    expect(editor()?.value).toBe("name 1");
    press("Enter", {}, editor()!);
    expect(onEdit).toHaveBeenCalledTimes(1);

    // Escape cancels, Tab commits and moves to the next column without opening an editor there.
    press("Enter");
    act(() => {
      editor()!.value = "changed";
    });
    press("Escape", {}, editor()!);
    expect(onEdit).toHaveBeenCalledTimes(1);
    mouse(cell(2, 0), "mousedown");
    press("7");
    press("Tab", {}, editor()!);
    expect(onEdit).toHaveBeenLastCalledWith(2, 0, "7");
    expect(editor()).toBeNull();
    expect(cell(2, 1).className).toContain("focus");
  });

  it("does not edit a read-only grid, a deleted row or a cell the owner keeps", () => {
    render({ rows: makeRows(5) });
    mouse(cell(0, 1), "mousedown");
    press("a");
    mouse(cell(0, 1), "dblclick");
    expect(editor()).toBeNull();
    render({ rows: makeRows(5), editable: true, rowState: (r) => (r === 0 ? "deleted" : undefined), canEditCell: (_r, c) => c === 1 });
    press("a");
    expect(editor()).toBeNull();
    mouse(cell(1, 0), "dblclick");
    expect(editor()).toBeNull();
    mouse(cell(1, 1), "dblclick");
    expect(editor()).not.toBeNull();
  });

  it("deletes with Delete or Mod+Backspace only", () => {
    const onDeleteRows = vi.fn();
    render({ rows: makeRows(5), editable: true, onDeleteRows });
    mouse(cell(1, 0), "mousedown");
    mouse(cell(3, 0), "mousedown", { shiftKey: true });
    press("Backspace");
    expect(onDeleteRows).not.toHaveBeenCalled();
    press("Delete");
    press("Backspace", { ctrlKey: true });
    expect(onDeleteRows.mock.calls).toEqual([[[1, 2, 3]], [[1, 2, 3]]]);
  });

  it("a new data key clears the selection and closes the editor", () => {
    const seen: number[][] = [];
    render({ rows: makeRows(5), editable: true, dataKey: 1, onSelectionChange: (s) => seen.push(s.rows) });
    mouse(cell(2, 1), "mousedown");
    press("q");
    expect(editor()).not.toBeNull();
    render({ rows: makeRows(5), editable: true, dataKey: 2, onSelectionChange: (s) => seen.push(s.rows) });
    expect(editor()).toBeNull();
    expect(seen.at(-1)).toEqual([]);
    expect(document.querySelector(".g-cell.focus")).toBeNull();
  });

  it("takes a paste aimed at the document while it has the focus and its editor is closed", () => {
    const onPaste = vi.fn();
    render({ rows: makeRows(5), editable: true, onPaste });
    mouse(cell(1, 0), "mousedown");
    act(() => grid().focus());
    const paste = (text: string) => {
      const ev = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(ev, "clipboardData", { value: { getData: () => text } });
      act(() => void document.body.dispatchEvent(ev));
      return ev;
    };
    const ev = paste('a\t"b\tc"\r\n');
    expect(ev.defaultPrevented).toBe(true);
    expect(onPaste).toHaveBeenLastCalledWith([["a", "b\tc"]], { rows: [1], focus: { r: 1, c: 0 } });
    paste("word");
    expect(onPaste).toHaveBeenLastCalledWith([["word"]], expect.anything());
    paste("");
    expect(onPaste).toHaveBeenCalledTimes(2);
    act(() => (document.activeElement as HTMLElement).blur());
    paste("elsewhere");
    expect(onPaste).toHaveBeenCalledTimes(2);
  });

  it("takes the menu's Copy, Cut and Select All, which reach the document as the browser's own events, while it has the focus", () => {
    render({ rows: makeRows(5) });
    mouse(cell(1, 1), "mousedown");
    act(() => grid().focus());
    const clipboardEvent = (type: string) => {
      const data: Record<string, string> = {};
      const ev = new Event(type, { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(ev, "clipboardData", { value: { setData: (t: string, v: string) => (data[t] = v) } });
      act(() => void document.body.dispatchEvent(ev));
      return { prevented: ev.defaultPrevented, text: data["text/plain"] };
    };
    const selectStart = (target: Element) => {
      const ev = new Event("selectstart", { bubbles: true, cancelable: true });
      act(() => void target.dispatchEvent(ev));
      return ev.defaultPrevented;
    };
    // The command runs only when the page takes it before it begins.
    expect(clipboardEvent("beforecopy").prevented).toBe(true);
    expect(clipboardEvent("copy")).toEqual({ prevented: true, text: "name 1" });
    expect(clipboardEvent("beforecut").prevented).toBe(true);
    expect(clipboardEvent("cut")).toEqual({ prevented: true, text: "name 1" });
    // A selection the mouse starts inside the grid is no Select All.
    expect(selectStart(cell(2, 1))).toBe(false);
    expect(document.querySelectorAll(".g-row.sel")).toHaveLength(1);
    expect(selectStart(document.body)).toBe(true);
    expect(document.querySelectorAll(".g-row.sel")).toHaveLength(5);
    expect(clipboardEvent("copy").text).toBe(["1\tNULL", "2\tname 1", "3\tname 2", "4\tNULL", "5\tname 4"].join("\n"));

    // Without the focus, text fields and the page's text keep the commands.
    act(() => (document.activeElement as HTMLElement).blur());
    expect(clipboardEvent("beforecopy").prevented).toBe(false);
    expect(clipboardEvent("copy")).toEqual({ prevented: false, text: undefined });
    expect(selectStart(document.body)).toBe(false);
  });

  it("reports header clicks as sorts, not clicks on the resize handle, and resets widths on request", () => {
    const onSort = vi.fn();
    const ref = createRef<DataGridHandle>();
    act(() => dom.root.render(<DataGrid ref={ref} columns={cols} rows={makeRows(3)} sorts={[{ column: "id", desc: true }]} onSort={onSort} />));
    const header = document.querySelectorAll(".g-hcell")[0] as HTMLElement;
    expect(header.textContent).toBe("id▼");
    mouse(header.querySelector(".g-resize")!, "click");
    expect(onSort).not.toHaveBeenCalled();
    mouse(header, "click", { shiftKey: true });
    expect(onSort).toHaveBeenCalledWith("id", true);
    const width = header.style.width;
    mouse(header.querySelector(".g-resize")!, "mousedown", { clientX: 100 });
    act(() => void window.dispatchEvent(new MouseEvent("mousemove", { clientX: 400 })));
    act(() => void window.dispatchEvent(new MouseEvent("mouseup")));
    expect(header.style.width).toBe(`${parseInt(width) + 300}px`);
    // A drag released over the header cell makes the browser click the cell: that is no sort.
    onSort.mockClear();
    mouse(header.querySelector(".g-resize")!, "mousedown", { clientX: 400 });
    act(() => void window.dispatchEvent(new MouseEvent("mouseup")));
    mouse(header, "click");
    expect(onSort).not.toHaveBeenCalled();
    act(() => ref.current!.resetWidths());
    expect(header.style.width).toBe(width);
  });
});
