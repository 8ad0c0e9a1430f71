import { describe, expect, it } from "vitest";
import type { MenuEntry } from "../controls/controls";
import { DEFAULT_MARKER } from "../edits/editBuffer";
import { cellMenu, headerMenu, type CellMenuContext } from "./menus";

/** The menu as lines: "—" for a separator, "label [kbd] (off) !" and submenus indented below their entry. */
function lines<Op>(entries: readonly MenuEntry<Op>[], indent = ""): string[] {
  return entries.flatMap((e) => {
    if ("separator" in e) return [`${indent}—`];
    const line = `${indent}${e.label}${e.kbd ? ` [${e.kbd}]` : ""}${e.disabled ? " (off)" : ""}${e.danger ? " !" : ""}`;
    return [line, ...(e.submenu ? lines(e.submenu, indent + "  ") : [])];
  });
}

/** The operation of the entry reached by following the labels. */
function opAt<Op>(entries: readonly MenuEntry<Op>[], ...path: string[]): Op | undefined {
  const [first, ...rest] = path;
  const e = entries.find((x) => !("separator" in x) && x.label === first);
  if (!e || "separator" in e) return undefined;
  return rest.length > 0 ? opAt(e.submenu ?? [], ...rest) : e.op;
}

const ctx = (over: Partial<CellMenuContext> = {}): CellMenuContext => ({
  mod: "Ctrl+",
  editable: true,
  isView: false,
  selected: 1,
  column: "name",
  value: "Ada",
  ...over,
});

describe("the table tab's cell menu", () => {
  it("lists its entries, key hints and separators in order", () => {
    expect(lines(cellMenu(ctx()))).toEqual([
      "Quick Look Editor [Ctrl+↵]",
      "Refresh [Ctrl+R]",
      "—",
      "Paste [Ctrl+V]",
      "Add Row [Ctrl+I]",
      "Duplicate [Ctrl+D]",
      "Set Value",
      "  EMPTY",
      "  NULL",
      "  DEFAULT",
      "—",
      "Copy [Ctrl+C]",
      "Copy Cell Value [⇧Ctrl+C]",
      "Copy All Column Values",
      "Copy Rows As",
      "  CSV",
      "  TSV",
      "  JSON",
      "  Markdown",
      "  SQL INSERT",
      "  SQL UPDATE",
      "—",
      "Quick Filter",
      "  name = Ada",
      "  name ≠ Ada",
      "  name > Ada",
      "  name < Ada",
      "  name contains Ada",
      "  name IS NULL",
      "  name IS NOT NULL",
      "Import",
      "  From CSV...",
      "Export current page...",
      "—",
      "Delete [Ctrl+⌫] !",
    ]);
  });

  it("turns off what edits when the grid takes no edits, Import for a view, and names the rows it deletes", () => {
    const off = lines(cellMenu(ctx({ editable: false, isView: true, selected: 3, value: null }))).filter((l) => l.includes("(off)"));
    expect(off).toEqual(["Paste [Ctrl+V] (off)", "Add Row [Ctrl+I] (off)", "Duplicate [Ctrl+D] (off)", "Set Value (off)", "Import (off)", "Delete 3 Rows [Ctrl+⌫] (off) !"]);
  });

  it("names the operation of each entry", () => {
    const m = cellMenu(ctx({ value: null }));
    expect(opAt(m, "Set Value", "DEFAULT")).toEqual({ op: "setValue", value: DEFAULT_MARKER });
    expect(opAt(m, "Set Value", "NULL")).toEqual({ op: "setValue", value: null });
    expect(opAt(m, "Copy Rows As", "SQL UPDATE")).toEqual({ op: "copyRows", format: "update" });
    // A null cell offers no "contains", and its comparisons read NULL.
    expect(lines(m).filter((l) => l.startsWith("  name"))).toEqual(["  name = NULL", "  name ≠ NULL", "  name > NULL", "  name < NULL", "  name IS NULL", "  name IS NOT NULL"]);
    expect(opAt(m, "Quick Filter", "name > NULL")).toEqual({ op: "quickFilter", filterOp: ">" });
    expect(opAt(m, "Delete")).toEqual({ op: "delete" });
  });
});

describe("the table tab's header menu", () => {
  it("lists its entries; Remove sort is on only while sorted", () => {
    expect(lines(headerMenu({ column: "id", sorted: false }))).toEqual([
      "Copy name",
      "Filter with column",
      "Hide this column",
      "—",
      "Reset column positions and widths",
      "—",
      "Sort Ascending",
      "Sort Descending",
      "Sort multiple Columns",
      "  Add id ascending",
      "  Add id descending",
      "—",
      "Remove sort (off)",
    ]);
    const sorted = headerMenu({ column: "id", sorted: true });
    expect(lines(sorted).at(-1)).toBe("Remove sort");
    expect(opAt(sorted, "Sort multiple Columns", "Add id descending")).toEqual({ op: "addSort", desc: true });
    expect(opAt(sorted, "Sort Descending")).toEqual({ op: "sortOnly", desc: true });
  });
});
