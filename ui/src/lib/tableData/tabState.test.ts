import { describe, expect, it } from "vitest";
import { setCell, type EditBuffer } from "../edits/editBuffer";
import type { TablePage, TableStructure } from "../types";
import { applyFilters, initialFilterState, newFilterRow, type FilterState } from "./tableData";
import { canCommit, canEdit, edits, initialTabState, pending, tabReducer, type TabEvent, type TabState } from "./tabState";

const pageOf = (name: string): TablePage => ({
  result: { columns: [{ name: "id", typeName: "integer" }, { name: "name", typeName: "text" }], rows: [["1", name], ["2", "b"]], affected: null, elapsedMs: 0 },
  total: 2,
  estimated: false,
  sql: `SELECT ${name}`,
});
const structure: TableStructure = { columns: [], indexes: [], primaryKey: ["id"] };

const run = (s: TabState, ...events: TabEvent[]) => events.reduce(tabReducer, s);
const fresh = () => initialTabState({ schema: "public", table: "people", readOnly: false, pageSize: 100, filters: initialFilterState([], () => 1) });
const edit = (value: string): TabEvent => ({ type: "edit", f: (b: EditBuffer) => setCell(b, 0, 2, "name", value, "a") });
/** The first page shown, nothing pending. */
const shown = () => {
  const s = fresh();
  return run(s, { type: "loaded", seq: s.load.seq, data: pageOf("first") });
};
const landed = (s: TabState, name = "page"): TabState => run(s, { type: "loaded", seq: s.load.seq, data: pageOf(name) });
const withFilter = (f: FilterState): FilterState => applyFilters({ ...f, shown: true, draft: [newFilterRow(9, "id", "=", "7")] });

describe("table tab loads", () => {
  it("starts with its first load asked for, and shows what it answers", () => {
    const s = fresh();
    expect(s.load).toMatchObject({ seq: 1, busy: true, query: { schema: "public", table: "people", limit: 100, offset: 0 } });
    expect(canEdit(s)).toBe(false);
    const t = landed(s, "first");
    expect(t.page?.data.sql).toBe("SELECT first");
    expect([t.load.busy, t.generation, t.newQueries, canEdit(t)]).toEqual([false, 1, 1, true]);
  });

  it("takes only the newest load's outcome: an older one landing later changes nothing", () => {
    const s = run(shown(), { type: "page", offset: 100 });
    const older = s.load.seq;
    const t = run(s, { type: "page", offset: 200 });
    for (const late of [
      { type: "loaded", seq: older, data: pageOf("stale") },
      { type: "loadFailed", seq: older, error: "stale" },
      { type: "structureLoaded", seq: older, structure },
    ] as TabEvent[]) {
      expect(tabReducer(t, late)).toBe(t);
    }
    // The newer one lands after the older one was dropped; the older one landing after it is dropped too.
    const u = run(t, { type: "loaded", seq: older, data: pageOf("stale") }, { type: "loaded", seq: t.load.seq, data: pageOf("newest") });
    expect([u.page?.data.sql, u.page?.offset, u.error]).toEqual(["SELECT newest", 200, null]);
    expect(run(u, { type: "loaded", seq: older, data: pageOf("stale") })).toBe(u);
  });

  it("counts a page of another query apart from a reload of the same one, which keeps the place", () => {
    const s = shown();
    const reloaded = landed(run(s, { type: "reload" }));
    expect([reloaded.newQueries, reloaded.generation]).toEqual([1, 2]);
    const sorted = landed(run(s, { type: "sort", sorts: [{ column: "name", desc: false }] }));
    expect([sorted.newQueries, sorted.generation]).toEqual([2, 2]);
  });

  it("moves to the first page on a new sort, filter or size, and stays for a sort kept on its place", () => {
    const s = run(landed(run(shown(), { type: "page", offset: 300 })), { type: "reload" });
    const at = (e: TabEvent) => run(landed(s), e).load.query.offset;
    expect(at({ type: "sort", sorts: [{ column: "id", desc: true }] })).toBe(0);
    expect(at({ type: "sort", sorts: [{ column: "id", desc: true }], keepOffset: true })).toBe(300);
    expect(at({ type: "pageSize", pageSize: 500 })).toBe(0);
    expect(at({ type: "filters", filters: withFilter(s.filters) })).toBe(0);
  });

  it("keeps a failed load's error, and the edits a failed load did not replace", () => {
    const s = run(shown(), edit("x"));
    const t = run(s, { type: "reload" }, { type: "discardCancelled" });
    expect(t.load.seq).toBe(s.load.seq);
    const u = run(shown(), { type: "reload" });
    const failed = run(u, { type: "loadFailed", seq: u.load.seq, error: "connection lost" });
    expect([failed.error, failed.load.busy, failed.page?.data.sql]).toEqual(["connection lost", false, "SELECT first"]);
    expect(run(failed, { type: "reload" }).error).toBeNull();
  });

  it("takes no edits while a load is on its way, so the page it brings cannot drop them", () => {
    const s = run(shown(), { type: "page", offset: 100 });
    for (const e of [edit("x"), { type: "undo" }, { type: "redo" }] as TabEvent[]) expect(tabReducer(s, e)).toBe(s);
    expect(pending(run(landed(s), edit("x")))).toBe(1);
  });

  it("is read-only for a view", () => {
    const s = initialTabState({ schema: "public", table: "v", readOnly: true, pageSize: 100, filters: initialFilterState([], () => 1) });
    const t = landed(s);
    expect(canEdit(t)).toBe(false);
    expect(run(t, edit("x"))).toBe(t);
  });
});

describe("table tab question before pending edits are dropped", () => {
  const changes: [string, (s: TabState) => TabEvent][] = [
    ["another page", () => ({ type: "page", offset: 100 })],
    ["another page size", () => ({ type: "pageSize", pageSize: 500 })],
    ["a sort", () => ({ type: "sort", sorts: [{ column: "name", desc: true }] })],
    ["a filter", (s) => ({ type: "filters", filters: withFilter(s.filters) })],
    ["the same filters applied again", (s) => ({ type: "filters", filters: applyFilters(s.filters) })],
    ["a reload", () => ({ type: "reload" })],
  ];

  it.each(changes)("%s loads at once without pending edits", (_, change) => {
    const s = shown();
    const t = run(s, change(s));
    expect([t.ask, t.load.seq, t.load.busy]).toEqual([null, s.load.seq + 1, true]);
  });

  it.each(changes)("%s with pending edits asks; Cancel keeps edits and query, Discard empties and loads", (_, change) => {
    const s = run(shown(), edit("x"));
    const asked = run(s, change(s));
    expect(asked.ask).not.toBeNull();
    expect([asked.load, asked.offset, asked.pageSize, asked.sorts, asked.filters, edits(asked)]).toEqual([s.load, s.offset, s.pageSize, s.sorts, s.filters, edits(s)]);
    const cancelled = run(asked, { type: "discardCancelled" });
    expect([cancelled.ask, cancelled.load, pending(cancelled)]).toEqual([null, s.load, 1]);
    const discarded = run(asked, { type: "discardConfirmed" });
    expect([discarded.ask, discarded.load.seq, pending(discarded)]).toEqual([null, s.load.seq + 1, 0]);
    expect(discarded.load.query).toEqual(run(shown(), change(s)).load.query);
  });

  it("asks nothing for a change of the filter bar that applies nothing", () => {
    const s = run(shown(), edit("x"));
    const draft: FilterState = { ...s.filters, shown: true, draft: [newFilterRow(5, "name")] };
    const t = run(s, { type: "filters", filters: draft });
    expect([t.ask, t.load, t.filters, pending(t)]).toEqual([null, s.load, draft, 1]);
  });

  it("asks nothing once the edits are applied and only wait for their reload", () => {
    const s = run(shown(), edit("x"), { type: "applyStarted" }, { type: "applied" });
    const t = run(s, { type: "page", offset: 100 });
    expect([t.ask, t.load.seq, t.load.query.offset]).toEqual([null, s.load.seq + 1, 100]);
  });

  it("carries out a change asked for during the apply once the apply succeeds, and keeps the question if it fails", () => {
    const s = run(shown(), edit("x"), { type: "applyStarted" }, { type: "page", offset: 100 });
    expect(s.ask?.offset).toBe(100);
    const ok = run(s, { type: "applied" });
    expect([ok.ask, ok.commit, ok.load.query.offset]).toEqual([null, "reloading", 100]);
    const refused = run(s, { type: "applyFailed" });
    expect([refused.ask?.offset, refused.commit, pending(refused)]).toEqual([100, "idle", 1]);
  });
});

describe("table tab commit", () => {
  it("allows one apply at a time and no edits from its start until its reload has landed", () => {
    const s = run(shown(), edit("x"), { type: "applyStarted" });
    expect([s.commit, canCommit(s), canEdit(s)]).toEqual(["applying", false, false]);
    expect(run(s, { type: "applyStarted" })).toBe(s);
    expect(run(s, edit("y"))).toBe(s);
    const applied = run(s, { type: "applied" });
    expect([applied.commit, canCommit(applied), canEdit(applied), pending(applied), applied.load.seq]).toEqual([
      "reloading",
      false,
      false,
      1,
      s.load.seq + 1,
    ]);
    // A reload that was already on its way before the apply lands late: the lock holds.
    const late = run(applied, { type: "loaded", seq: s.load.seq, data: pageOf("stale") });
    expect(late).toBe(applied);
    const done = landed(applied, "after");
    expect([done.commit, canCommit(done), canEdit(done), pending(done)]).toEqual(["idle", true, true, 0]);
  });

  it("empties the applied edits when the reload after the apply fails, and lifts the lock", () => {
    const s = run(shown(), edit("x"), { type: "applyStarted" }, { type: "applied" });
    const t = run(s, { type: "loadFailed", seq: s.load.seq, error: "connection lost" });
    expect([t.commit, pending(t), t.error]).toEqual(["idle", 0, "connection lost"]);
  });

  it("lifts the lock with the newest load when the query changes during the reload after the apply", () => {
    const s = run(shown(), edit("x"), { type: "applyStarted" }, { type: "applied" });
    const t = run(s, { type: "page", offset: 100 });
    expect(run(t, { type: "loaded", seq: s.load.seq, data: pageOf("stale") }).commit).toBe("reloading");
    expect(landed(t).commit).toBe("idle");
  });

  it("keeps every edit and its undo steps when the apply is refused", () => {
    const s = run(shown(), edit("x"), edit("y"), { type: "applyStarted" }, { type: "applyFailed" });
    expect([s.commit, pending(s), canEdit(s)]).toEqual(["idle", 1, true]);
    expect(edits(run(s, { type: "undo" })).updates.get(0)?.get("name")).toBe("x");
  });

  it("ignores outcomes of an apply that is not running", () => {
    const s = shown();
    expect(run(s, { type: "applied" })).toBe(s);
    expect(run(s, { type: "applyFailed" })).toBe(s);
  });
});

describe("table tab review", () => {
  it("opens only for the edits it was made from, and closes when they change", () => {
    const s = run(shown(), edit("x"));
    const from = edits(s);
    const open = run(s, { type: "reviewOpened", statements: ["UPDATE …"], edits: from });
    expect(open.review?.statements).toEqual(["UPDATE …"]);
    // Made from edits that have changed while the statements were on their way: not shown.
    expect(run(s, edit("y"), { type: "reviewOpened", statements: ["UPDATE …"], edits: from }).review).toBeNull();
    for (const e of [edit("y"), { type: "undo" }, { type: "discard" }, { type: "reviewClosed" }] as TabEvent[]) {
      expect(run(open, e).review, e.type).toBeNull();
    }
    const committed = run(open, { type: "applyStarted" }, { type: "applied" });
    expect(committed.review).toBeNull();
  });

  it("keeps the review open while a question is asked and answered with Cancel", () => {
    const s = run(shown(), edit("x"));
    const open = run(s, { type: "reviewOpened", statements: ["UPDATE …"], edits: edits(s) });
    expect(run(open, { type: "reload" }, { type: "discardCancelled" }).review).not.toBeNull();
  });
});
