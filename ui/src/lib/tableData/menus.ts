// The table tab's two context menus as tables: each entry's label, key hint, whether it is enabled, and the
// operation it names. The tab carries an operation out; which entries there are, in what order, with which
// separators and when they are enabled is decided here.
//
//   cellMenu(ctx) → entries of CellOp       a right-click in the grid
//   headerMenu(ctx) → entries of HeaderOp   a right-click on a column's header

import { SEPARATOR, type MenuEntry } from "../controls/controls";
import { DEFAULT_MARKER, type EditValue } from "../edits/editBuffer";
import type { Cell } from "../types";
import { deleteLabel, quickFilterEntries } from "./tableData";

export type RowsFormat = "csv" | "tsv" | "json" | "markdown" | "insert" | "update";

export type CellOp =
  | { op: "quickLook" }
  | { op: "refresh" }
  | { op: "paste" }
  | { op: "addRow" }
  | { op: "duplicate" }
  /** Sets the clicked column of every selected row. */
  | { op: "setValue"; value: EditValue }
  /** More than one selected row: their TSV; else the clicked value. */
  | { op: "copy" }
  | { op: "copyCell" }
  | { op: "copyColumn" }
  | { op: "copyRows"; format: RowsFormat }
  /** A quick filter on the clicked cell with this operator. */
  | { op: "quickFilter"; filterOp: string }
  | { op: "importCsv" }
  | { op: "exportPage" }
  | { op: "delete" };

export interface CellMenuContext {
  /** The modifier's label: "⌘" on a Mac, else "Ctrl+". */
  mod: string;
  editable: boolean;
  isView: boolean;
  /** The selected rows. */
  selected: number;
  /** The clicked column's name and value (the DEFAULT marker read as null). */
  column: string;
  value: Cell;
}

const ROW_FORMATS: readonly [string, RowsFormat][] = [
  ["CSV", "csv"],
  ["TSV", "tsv"],
  ["JSON", "json"],
  ["Markdown", "markdown"],
  ["SQL INSERT", "insert"],
  ["SQL UPDATE", "update"],
];

export function cellMenu(c: CellMenuContext): MenuEntry<CellOp>[] {
  const locked = !c.editable;
  return [
    { label: "Quick Look Editor", kbd: `${c.mod}↵`, op: { op: "quickLook" } },
    { label: "Refresh", kbd: `${c.mod}R`, op: { op: "refresh" } },
    SEPARATOR,
    { label: "Paste", kbd: `${c.mod}V`, disabled: locked, op: { op: "paste" } },
    { label: "Add Row", kbd: `${c.mod}I`, disabled: locked, op: { op: "addRow" } },
    { label: "Duplicate", kbd: `${c.mod}D`, disabled: locked, op: { op: "duplicate" } },
    {
      label: "Set Value",
      disabled: locked,
      submenu: [
        { label: "EMPTY", op: { op: "setValue", value: "" } },
        { label: "NULL", op: { op: "setValue", value: null } },
        { label: "DEFAULT", op: { op: "setValue", value: DEFAULT_MARKER } },
      ],
    },
    SEPARATOR,
    { label: "Copy", kbd: `${c.mod}C`, op: { op: "copy" } },
    { label: "Copy Cell Value", kbd: `⇧${c.mod}C`, op: { op: "copyCell" } },
    { label: "Copy All Column Values", op: { op: "copyColumn" } },
    { label: "Copy Rows As", submenu: ROW_FORMATS.map(([label, format]) => ({ label, op: { op: "copyRows", format } })) },
    SEPARATOR,
    {
      label: "Quick Filter",
      submenu: quickFilterEntries(c.column, c.value).map((e) => ({ label: e.label, op: { op: "quickFilter", filterOp: e.op } })),
    },
    { label: "Import", disabled: c.isView, submenu: [{ label: "From CSV...", op: { op: "importCsv" } }] },
    { label: "Export current page...", op: { op: "exportPage" } },
    SEPARATOR,
    { label: deleteLabel(c.selected), kbd: `${c.mod}⌫`, danger: true, disabled: locked, op: { op: "delete" } },
  ];
}

export type HeaderOp =
  | { op: "copyName" }
  | { op: "filterWith" }
  | { op: "hide" }
  | { op: "resetColumns" }
  /** The sort list becomes this column alone, from the first page. */
  | { op: "sortOnly"; desc: boolean }
  /** This column moves to the end of the sort list; the page stays. */
  | { op: "addSort"; desc: boolean }
  | { op: "removeSort" };

export function headerMenu(c: { column: string; sorted: boolean }): MenuEntry<HeaderOp>[] {
  return [
    { label: "Copy name", op: { op: "copyName" } },
    { label: "Filter with column", op: { op: "filterWith" } },
    { label: "Hide this column", op: { op: "hide" } },
    SEPARATOR,
    { label: "Reset column positions and widths", op: { op: "resetColumns" } },
    SEPARATOR,
    { label: "Sort Ascending", op: { op: "sortOnly", desc: false } },
    { label: "Sort Descending", op: { op: "sortOnly", desc: true } },
    {
      label: "Sort multiple Columns",
      submenu: [
        { label: `Add ${c.column} ascending`, op: { op: "addSort", desc: false } },
        { label: `Add ${c.column} descending`, op: { op: "addSort", desc: true } },
      ],
    },
    SEPARATOR,
    { label: "Remove sort", disabled: !c.sorted, op: { op: "removeSort" } },
  ];
}
