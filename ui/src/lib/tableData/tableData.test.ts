import { describe, expect, it } from "vitest";
import { buildChangeList, DEFAULT_MARKER, displayRows, emptyEdits, setCell } from "../edits/editBuffer";
import type { Cell } from "../types";
import {
  addFilterRowAfter,
  addSort,
  applyFilters,
  applyPaste,
  buildTableQuery,
  canNext,
  clearFilters,
  closeFilterBar,
  columnValuesText,
  commitDecision,
  copyMenuText,
  createIdCounter,
  duplicateRows,
  exportFileName,
  FILTER_OPERATORS,
  filterButtonLabel,
  formatCount,
  hideAll,
  initialFilterState,
  newFilterRow,
  pendingStatus,
  prevOffset,
  quickFilter,
  quickFilterEntries,
  RAW_COLUMN,
  removeFilterRow,
  reviewTitle,
  rowsForText,
  rowsStatus,
  sortClick,
  splitPlain,
  structureStatus,
  toggleFilterBar,
  updateFilterRow,
  valuePlaceholder,
  visibleColumnIndexes,
  type FilterState,
} from "./tableData";

describe("filters", () => {
  it("lists the 17 operators in order with their value fields", () => {
    expect(FILTER_OPERATORS.map((o) => o.op)).toEqual([
      "=", "<>", "<", ">", "<=", ">=", "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN", "LIKE", "NOT LIKE",
      "CONTAINS", "NOT CONTAINS", "BEGINS WITH", "ENDS WITH",
    ]);
    expect(valuePlaceholder(newFilterRow(1, "a", "IN"))).toEqual({ placeholder: "a, b, c", disabled: false });
    expect(valuePlaceholder(newFilterRow(1, "a", "IS NULL"))).toEqual({ placeholder: "", disabled: true });
    expect(valuePlaceholder(newFilterRow(1, RAW_COLUMN, "IS NULL"))).toEqual({
      placeholder: "e.g. id > 10 AND status = 'paid'",
      disabled: false,
    });
  });

  it("sends enabled column filters with all their fields and only the first enabled raw row", () => {
    const rows = [
      { ...newFilterRow(1, RAW_COLUMN, "=", "a > 1"), enabled: false },
      newFilterRow(2, "name", "LIKE", "J%"),
      newFilterRow(3, RAW_COLUMN, "=", ""),
      newFilterRow(4, RAW_COLUMN, "=", "b < 2"),
      { ...newFilterRow(5, "off"), enabled: false },
      newFilterRow(6, ""),
    ];
    const q = buildTableQuery({
      schema: "s",
      table: "t",
      pageSize: 300,
      offset: 600,
      applied: rows,
      sorts: [{ column: "id", desc: true }],
    });
    expect(q).toEqual({
      schema: "s",
      table: "t",
      limit: 300,
      offset: 600,
      filters: [{ id: 2, enabled: true, column: "name", op: "LIKE", value: "J%" }],
      rawWhere: "",
      sorts: [{ column: "id", desc: true }],
    });
    expect(Object.keys(q)).toEqual(["schema", "table", "limit", "offset", "filters", "rawWhere", "sorts"]);
    expect(buildTableQuery({ schema: "s", table: "t", pageSize: 1, offset: 0, applied: [], sorts: [] }).rawWhere).toBeNull();
  });

  it("runs the filter bar: show, apply, hide, remove, clear", () => {
    const id = createIdCounter();
    let s: FilterState = initialFilterState(undefined, id);
    expect(s).toEqual({ shown: false, draft: [], applied: [] });
    s = toggleFilterBar(s, "id", id);
    expect(s.draft).toEqual([newFilterRow(1, "id")]);
    expect(s.applied).toEqual([]); // shown, not applied
    s = applyFilters(updateFilterRow(s, 1, { value: "7" }));
    expect(s.applied[0].value).toBe("7");
    const applied = s.applied;
    s = addFilterRowAfter(s, 1, newFilterRow(id(), "name"));
    expect(s.applied).toBe(applied);
    s = toggleFilterBar(s, "id", id); // hiding drops the enabled applied filters, keeps the drafts
    expect([s.shown, s.applied, s.draft.length]).toEqual([false, [], 2]);
    s = applyFilters(toggleFilterBar(s, "id", id));
    expect(s.draft.length).toBe(2); // no extra row when drafts exist
    s = removeFilterRow(s, 1);
    expect(s.applied.map((r) => r.id)).toEqual([2]);
    s = removeFilterRow(s, 2);
    expect(s).toEqual({ shown: false, draft: [], applied: [] });
  });

  it("keeps applied filters on closing when none is enabled, and clears values with Clear", () => {
    const s: FilterState = { shown: true, draft: [], applied: [{ ...newFilterRow(1, "a"), enabled: false }] };
    expect(closeFilterBar(s).applied).toBe(s.applied);
    const id = createIdCounter();
    const started = initialFilterState([{ column: "a", op: "=", value: "1" }], id);
    expect(started.shown).toBe(true);
    expect(started.applied).toEqual(started.draft);
    const cleared = clearFilters(started);
    expect(cleared.draft.map((r) => [r.column, r.value])).toEqual([["a", ""]]);
    expect(cleared.applied).toEqual([]);
  });

  it("labels the filter button with the enabled applied count", () => {
    expect(filterButtonLabel([])).toBe("Filters");
    expect(filterButtonLabel([newFilterRow(1, "a"), { ...newFilterRow(2, "b"), enabled: false }])).toBe("Filters (1)");
  });

  it.each<[Cell, string, string, string]>([
    [null, "=", "IS NULL", ""],
    [null, ">", "IS NOT NULL", ""],
    [DEFAULT_MARKER, "=", "IS NULL", ""],
    ["5", ">", ">", "5"],
    ["x", "CONTAINS", "CONTAINS", "x"],
    // The null-test entries keep their own meaning on a null cell and carry no value on any cell.
    [null, "IS NULL", "IS NULL", ""],
    [null, "IS NOT NULL", "IS NOT NULL", ""],
    ["5", "IS NULL", "IS NULL", ""],
  ])("quick filter on %j with %s → %s %j", (value, op, expectedOp, expectedValue) => {
    const s = quickFilter(9, "c", value, op);
    expect(s.shown).toBe(true);
    expect(s.draft).toEqual([{ id: 9, enabled: true, column: "c", op: expectedOp, value: expectedValue }]);
    expect(s.applied).toEqual(s.draft);
  });

  it("words the quick filter menu, cutting long values", () => {
    expect(quickFilterEntries("c", null).map((e) => e.label)).toEqual([
      "c = NULL", "c ≠ NULL", "c > NULL", "c < NULL", "c IS NULL", "c IS NOT NULL",
    ]);
    const long = quickFilterEntries("c", "x".repeat(30));
    expect(long[4]).toEqual({ label: `c contains ${"x".repeat(24)}…`, op: "CONTAINS" });
  });
});

describe("sorting", () => {
  it("cycles a column sorted alone: ascending, descending, unsorted", () => {
    let s = sortClick([], "a", false);
    expect(s).toEqual([{ column: "a", desc: false }]);
    s = sortClick(s, "a", false);
    expect(s).toEqual([{ column: "a", desc: true }]);
    expect(sortClick(s, "a", false)).toEqual([]);
  });

  it("appends, flips in place and removes with Shift; a plain click on a multi-sort resets", () => {
    let s = sortClick(sortClick([], "a", false), "b", true);
    expect(s).toEqual([{ column: "a", desc: false }, { column: "b", desc: false }]);
    s = sortClick(s, "a", true);
    expect(s).toEqual([{ column: "a", desc: true }, { column: "b", desc: false }]);
    expect(sortClick(s, "a", true)).toEqual([{ column: "b", desc: false }]);
    expect(sortClick(s, "b", false)).toEqual([{ column: "b", desc: false }]);
    expect(addSort(s, "a", false)).toEqual([{ column: "b", desc: false }, { column: "a", desc: false }]);
  });
});

describe("paging and status", () => {
  it("pages without going below 0 or past the total", () => {
    expect(prevOffset(100, 300)).toBe(0);
    expect(canNext(0, 300, 300)).toBe(false);
    expect(canNext(0, 300, 301)).toBe(true);
  });

  it.each<[Parameters<typeof rowsStatus>[0], number, string]>([
    [{ offset: 0, loaded: 300, total: 1_234_567, estimated: true }, 1, "1-300 of ~1,234,567 rows"],
    [{ offset: 1200, loaded: 34, total: 1234, estimated: false }, 0, "1,201-1,234 of 1,234 rows"],
    [{ offset: 0, loaded: 0, total: 0, estimated: false }, 0, "0-0 of 0 rows"],
    [{ offset: 0, loaded: 300, total: 5000, estimated: false }, 1500, "1,500 of 5,000 rows selected"],
    [null, 0, ""],
  ])("rowsStatus %j, %d selected", (page, selected, text) => {
    expect(rowsStatus(page, selected)).toBe(text);
  });

  it("formats counts and the pending parts", () => {
    expect([0, 999, 1000, 1234567, -1234].map(formatCount)).toEqual(["0", "999", "1,000", "1,234,567", "-1,234"]);
    expect(pendingStatus(0, "Ctrl+")).toBe("");
    expect(pendingStatus(3, "Ctrl+")).toBe("3 pending · Ctrl+S to commit · ");
    expect(structureStatus(2, "⌘", { columns: 5, indexes: 1 })).toBe("2 pending · ⌘S to commit · 5 columns · 1 indexes");
    expect(structureStatus(0, "⌘", null)).toBe("");
  });
});

describe("commit and review", () => {
  type Args = Parameters<typeof commitDecision>[0];
  const base: Args = { view: "data", pending: 2, hasPrimaryKey: true, safeMode: false, fromReview: false };
  it.each<[Partial<Args>, string]>([
    [{}, "apply"],
    [{ hasPrimaryKey: false }, "preview"],
    [{ safeMode: true }, "preview"],
    [{ safeMode: true, fromReview: true }, "apply"],
    [{ hasPrimaryKey: false, fromReview: true }, "apply"],
    [{ pending: 0 }, "nothing"],
    [{ view: "structure", pending: 0 }, "structure"],
  ])("%o → %s", (over, decision) => {
    expect(commitDecision({ ...base, ...over })).toBe(decision);
  });

  it("titles the review", () => {
    expect(reviewTitle(true, true)).toBe("Safe mode — review changes before committing");
    expect(reviewTitle(false, true)).toBe("Pending changes");
    expect(reviewTitle(false, false)).toBe("This table has no primary key — rows are matched on every column");
  });
});

describe("editing helpers", () => {
  const columns = ["id", "name", "note"];
  const loadedRows: Cell[][] = [
    ["1", "a", "x"],
    ["2", "b", null],
  ];

  it("pastes three rows onto the last loaded row: one edit and two new rows", () => {
    const buf = applyPaste(emptyEdits, [["B", "n1"], ["C", "NULL"], ["D", "n3", "dropped"]], {
      columns,
      visible: [0, 1, 2],
      loadedRows,
      displayCount: 2,
      focus: { r: 1, c: 1 },
    });
    const changes = buildChangeList("s", "t", columns.map((name) => ({ name })), loadedRows, ["id"], buf);
    expect(changes).toEqual([
      { kind: "update", schema: "s", table: "t", key: [{ column: "id", value: "2" }], values: [{ column: "name", value: "B" }, { column: "note", value: "n1" }] },
      { kind: "insert", schema: "s", table: "t", key: [], values: [{ column: "name", value: "C" }, { column: "note", value: null }] },
      { kind: "insert", schema: "s", table: "t", key: [], values: [{ column: "name", value: "D" }, { column: "note", value: "n3" }] },
    ]);
  });

  it("pastes over visible columns only, and after the last row without a focus", () => {
    const buf = applyPaste(emptyEdits, [["p", "q"]], {
      columns,
      visible: [0, 2], // "name" is hidden
      loadedRows,
      displayCount: 2,
      focus: null,
    });
    expect(displayRows(loadedRows, columns.map((name) => ({ name })), buf).row(2)).toEqual(["p", null, "q"]);
  });

  it("splits the menu's paste plainly, without quote handling", () => {
    expect(splitPlain("")).toBeNull();
    expect(splitPlain("one\n")).toEqual([["one"]]);
    expect(splitPlain('"a\tb"\r\nc\n')).toEqual([['"a', 'b"'], ["c"]]);
  });

  it("duplicates display rows with their edits, leaving out the primary key, in one step", () => {
    const edited = setCell(emptyEdits, 0, 2, "name", "edited", "a");
    const shown = displayRows(loadedRows, columns.map((name) => ({ name })), edited);
    const buf = duplicateRows(edited, shown, [0, 1], columns, ["id"]);
    expect(buf.inserted.map((m) => [...m])).toEqual([
      [["name", "edited"], ["note", "x"]],
      [["name", "b"], ["note", null]],
    ]);
  });

  it("copies from the cell menu and names the export file", () => {
    const shown: Cell[][] = [["1", null], ["2", DEFAULT_MARKER]];
    expect(columnValuesText(shown, 1)).toBe("NULL\nNULL");
    expect(copyMenuText(shown, [0, 1], "1")).toBe("1\tNULL\n2\tNULL");
    expect(copyMenuText(shown, [0], null)).toBe("NULL");
    expect(exportFileName('a\\b/c:d*e?f"g<h>i|j')).toBe("a_b_c_d_e_f_g_h_i_j.csv");
    expect(rowsForText(shown)).toEqual([["1", null], ["2", null]]);
    expect(rowsForText(shown)[0]).toBe(shown[0]);
  });

  it("hides all but the first column", () => {
    expect([...hideAll(["only"])]).toEqual([]);
    expect(visibleColumnIndexes(columns, hideAll(columns))).toEqual([0]);
  });
});
