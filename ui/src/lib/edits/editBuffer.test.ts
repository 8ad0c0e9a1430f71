import { describe, expect, it } from "vitest";
import { mapRows } from "../grid/rowList";
import type { Cell, RowList } from "../types";
import {
  DEFAULT_MARKER,
  appendRows,
  buildChangeList,
  canRedo,
  canUndo,
  displayRows,
  emptyEdits,
  emptyHistory,
  historyRedo,
  historyUndo,
  historyUpdate,
  isCellEdited,
  pendingCount,
  rowState,
  setCell,
  toggleDeleteRows,
  type EditBuffer,
} from "./editBuffer";

const columns = [{ name: "id" }, { name: "name" }, { name: "note" }];
const loaded: Cell[][] = [
  ["1", "Ann", null],
  ["2", null, "x"],
  ["3", "Cid", ""],
];
const L = loaded.length;
const edit = (b: EditBuffer, row: number, col: number, value: Cell) =>
  setCell(b, row, L, columns[col].name, value, row < L ? loaded[row][col] : null);
const changes = (b: EditBuffer, pk: string[] = ["id"]) => buildChangeList("public", "people", columns, loaded, pk, b);

describe("setCell", () => {
  it("editing a cell and back to its loaded text leaves nothing pending but keeps the row's entry", () => {
    let b = edit(emptyEdits, 0, 1, "Bob");
    expect(pendingCount(b)).toBe(1);
    b = edit(b, 0, 1, "Ann");
    expect(pendingCount(b)).toBe(0);
    expect(b.updates.get(0)?.size).toBe(0);
    expect(changes(b)).toEqual([]);
  });

  it("compares strictly: null is not the empty text", () => {
    const b = edit(emptyEdits, 1, 1, ""); // loaded null → empty text
    expect(changes(b)[0].values).toEqual([{ column: "name", value: "" }]);
    const c = edit(emptyEdits, 2, 2, null); // loaded "" → null
    expect(changes(c)[0].values).toEqual([{ column: "note", value: null }]);
  });

  it("keeps columns in the order they were set; a column reverted and set again moves to the end", () => {
    let b = edit(emptyEdits, 0, 1, "B");
    b = edit(b, 0, 2, "n");
    b = edit(b, 0, 1, "C"); // stays first
    expect([...b.updates.get(0)!.keys()]).toEqual(["name", "note"]);
    b = edit(b, 0, 1, "Ann"); // reverted
    b = edit(b, 0, 1, "D");
    expect([...b.updates.get(0)!.keys()]).toEqual(["note", "name"]);
  });

  it("never changes its input, and returns the input when nothing changes", () => {
    const a = edit(emptyEdits, 0, 1, "B");
    const b = edit(a, 0, 1, "C");
    expect(a.updates.get(0)!.get("name")).toBe("B");
    expect(emptyEdits.updates.size).toBe(0);
    expect(edit(b, 0, 1, "C")).toBe(b);
    expect(edit(emptyEdits, 0, 1, "Ann")).toBe(emptyEdits);
    expect(edit(emptyEdits, L + 5, 0, "x")).toBe(emptyEdits); // no such new row
  });

  it("writes a new row's cell whatever the value", () => {
    let b = appendRows(emptyEdits, [new Map()]);
    b = edit(b, L, 1, null);
    expect([...b.inserted[0]]).toEqual([["name", null]]);
  });
});

describe("toggleDeleteRows", () => {
  it("marks a mixed selection, and restores it when every row is marked", () => {
    let b = toggleDeleteRows(emptyEdits, [1], L);
    b = toggleDeleteRows(b, [1, 2], L);
    expect([...b.deleted].sort()).toEqual([1, 2]);
    b = toggleDeleteRows(b, [2, 1], L);
    expect(b.deleted).toEqual([]);
  });

  it("removes new rows, later ones moving up", () => {
    let b = appendRows(emptyEdits, [new Map([["name", "first"]]), new Map([["name", "second"]])]);
    b = toggleDeleteRows(b, [L + 0], L);
    expect(b.inserted.map((m) => m.get("name"))).toEqual(["second"]);
    expect(displayRows(loaded, columns, b).row(L)).toEqual([null, "second", null]);
  });

  it("keeps an edit of a deleted row hidden until the row is restored", () => {
    let b = edit(emptyEdits, 0, 1, "Bob");
    b = toggleDeleteRows(b, [0], L);
    expect(changes(b).map((c) => c.kind)).toEqual(["delete"]);
    expect(pendingCount(b)).toBe(1);
    b = toggleDeleteRows(b, [0], L);
    expect(changes(b).map((c) => c.kind)).toEqual(["update"]);
  });

  it("does nothing for an empty selection", () => {
    expect(toggleDeleteRows(emptyEdits, [], L)).toBe(emptyEdits);
  });
});

describe("displayRows and decorations", () => {
  it("applies edits by column name, shows deleted rows with their edits and new rows with NULL gaps", () => {
    let b = edit(emptyEdits, 0, 1, "Bob");
    b = edit(b, 1, 2, DEFAULT_MARKER);
    b = toggleDeleteRows(b, [1], L);
    b = appendRows(b, [new Map([["note", "new"]])]);
    const rows = displayRows(loaded, columns, b);
    expect(mapRows(rows, (r) => r)).toEqual([
      ["1", "Bob", null],
      ["2", null, DEFAULT_MARKER],
      ["3", "Cid", ""],
      [null, null, "new"],
    ]);
    expect(rows.row(2)).toBe(loaded[2]); // untouched rows are shared, not copied
    expect(rows.row(0)).toBe(rows.row(0)); // an edited row is built once while in use
    expect(loaded[0][1]).toBe("Ann");
    expect([0, 1, 3].map((r) => rowState(b, r, L))).toEqual([undefined, "deleted", "inserted"]);
    expect(isCellEdited(b, 0, L, "name")).toBe(true);
    expect(isCellEdited(b, 0, L, "id")).toBe(false);
  });

  it("reads only the loaded rows that are asked for", () => {
    const read: number[] = [];
    const page: RowList = {
      length: 100_000,
      row: (i) => {
        read.push(i);
        return [String(i), "n", null];
      },
    };
    const b = appendRows(setCell(emptyEdits, 70_000, page.length, "name", "x", "n"), [new Map([["id", "new"]])]);
    const rows = displayRows(page, columns, b);
    expect(read).toEqual([]);
    expect(rows.length).toBe(100_001);
    expect([rows.row(70_000), rows.row(5), rows.row(100_000)]).toEqual([["70000", "x", null], ["5", "n", null], ["new", null, null]]);
    expect(read).toEqual([70_000, 5]);
    expect(buildChangeList("public", "people", columns, page, ["id"], b).map((c) => c.key)).toEqual([
      [{ column: "id", value: "70000" }],
      [],
    ]);
  });
});

describe("buildChangeList", () => {
  it("lists updates, then deletes, then inserts, each in row order, keyed by the loaded primary key", () => {
    let b = appendRows(emptyEdits, [new Map([["name", "Zed"]])]);
    b = toggleDeleteRows(b, [2], L);
    b = edit(b, 1, 1, "Bea");
    b = edit(b, 0, 0, "10"); // editing the key itself
    b = toggleDeleteRows(b, [0, 2], L); // 2 is marked already, so 0 is marked too
    b = toggleDeleteRows(b, [0], L); // and restored again
    expect(changes(b)).toEqual([
      {
        kind: "update",
        schema: "public",
        table: "people",
        key: [{ column: "id", value: "1" }],
        values: [{ column: "id", value: "10" }],
      },
      {
        kind: "update",
        schema: "public",
        table: "people",
        key: [{ column: "id", value: "2" }],
        values: [{ column: "name", value: "Bea" }],
      },
      { kind: "delete", schema: "public", table: "people", key: [{ column: "id", value: "3" }], values: [] },
      { kind: "insert", schema: "public", table: "people", key: [], values: [{ column: "name", value: "Zed" }] },
    ]);
  });

  it("keys by every column, nulls included, when the table has no primary key", () => {
    const b = toggleDeleteRows(emptyEdits, [1], L);
    expect(changes(b, [])[0].key).toEqual([
      { column: "id", value: "2" },
      { column: "name", value: null },
      { column: "note", value: "x" },
    ]);
  });

  it("writes DEFAULT as a default flag in updates and leaves it out of inserts", () => {
    let b = edit(emptyEdits, 0, 2, DEFAULT_MARKER);
    b = appendRows(b, [new Map(), new Map<string, Cell>([["id", DEFAULT_MARKER], ["name", "n"]])]);
    const list = changes(b);
    expect(list[0].values).toEqual([{ column: "note", value: null, default: true }]);
    expect(list[1].values).toEqual([]);
    expect(list[2].values).toEqual([{ column: "name", value: "n" }]);
    expect(JSON.stringify(list[1])).toBe('{"kind":"insert","schema":"public","table":"people","key":[],"values":[]}');
    expect(JSON.stringify(list[0].values[0])).toBe('{"column":"note","value":null,"default":true}');
  });

  it("marks the cells of MySQL binary columns, in keys, updates and inserts alike", () => {
    const typed = [
      { name: "k", typeName: "varbinary(16)" },
      { name: "b", typeName: "blob" },
      { name: "t", typeName: "text" },
      { name: "f", typeName: "bit(1)" },
    ];
    const rows: Cell[][] = [["0x00FF", "0xDEADBEEF00FF", "a", "0x01"]];
    let b = setCell(emptyEdits, 0, 1, "t", "edited", "a");
    b = appendRows(b, [new Map<string, Cell>([["k", "0x02"], ["b", "0xDEADBEEF00FF"], ["t", "a"], ["f", DEFAULT_MARKER]])]);
    const [update, insert] = buildChangeList("d", "x", typed, rows, [], b);
    expect(update.key).toEqual([
      { column: "k", value: "0x00FF", binary: true },
      { column: "b", value: "0xDEADBEEF00FF", binary: true },
      { column: "t", value: "a" },
      { column: "f", value: "0x01", binary: true },
    ]);
    expect(update.values).toEqual([{ column: "t", value: "edited" }]);
    expect(insert.values).toEqual([
      { column: "k", value: "0x02", binary: true },
      { column: "b", value: "0xDEADBEEF00FF", binary: true },
      { column: "t", value: "a" },
    ]);
    // A result's own upper-case type names (TEXT columns are "BLOB" there) mark nothing.
    const [plain] = buildChangeList("d", "x", [{ name: "c", typeName: "BLOB" }], [["x"]], ["c"], setCell(emptyEdits, 0, 1, "c", "y", "x"));
    expect(plain.values).toEqual([{ column: "c", value: "y" }]);
  });

  it("gives a key column missing from the page null, and refuses a row that is not loaded", () => {
    const b = edit(emptyEdits, 0, 1, "B");
    expect(changes(b, ["uuid"])[0].key).toEqual([{ column: "uuid", value: null }]);
    const stale = setCell(emptyEdits, 7, 10, "name", "x", null);
    expect(() => changes(stale)).toThrow(/row 8/);
  });
});

describe("EditHistory", () => {
  const step = (h: ReturnType<typeof emptyHistory>, v: string) => historyUpdate(h, (b) => edit(b, 0, 1, v));

  it("keeps 201 undo steps after 250 edits", () => {
    let h = emptyHistory();
    for (let i = 0; i < 250; i++) h = step(h, `v${i}`);
    let undos = 0;
    while (canUndo(h)) {
      h = historyUndo(h);
      undos++;
    }
    expect(undos).toBe(201);
    expect(h.present.updates.get(0)!.get("name")).toBe("v48");
    expect(canRedo(h)).toBe(true);
  });

  it("undoes and redoes in order, and an edit after an undo empties the redo list", () => {
    let h = step(step(emptyHistory(), "a"), "b");
    h = historyUndo(h);
    expect(h.present.updates.get(0)!.get("name")).toBe("a");
    h = historyRedo(h);
    expect(h.present.updates.get(0)!.get("name")).toBe("b");
    h = step(historyUndo(h), "c");
    expect(canRedo(h)).toBe(false);
    expect(historyRedo(h)).toBe(h);
  });

  it("records no step for an update that changes nothing", () => {
    const h = step(emptyHistory(), "a");
    expect(step(h, "a")).toBe(h);
    expect(historyUndo(emptyHistory()).past).toEqual([]);
  });
});
