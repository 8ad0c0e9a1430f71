// @vitest-environment happy-dom
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import type { Change, TableQuery } from "../lib/types";
import type { RowDetails, TabActions } from "../host/contract";
import { TableDataTab } from "./TableDataTab";
import { recordingHost, scriptedApi, type FakeTable, type RecordingHost } from "../testing/host";
import { columnInfo } from "../lib/testing/structure";

const dom = rootPerTest((h) => void (h.style.height = "600px"));
beforeEach(() => {
  localStorage.clear();
});

const info = columnInfo;

function people(withKey = true, count = 250): FakeTable {
  return {
    columns: [
      { name: "id", typeName: "integer" },
      { name: "name", typeName: "text" },
      { name: "team", typeName: "integer" },
    ],
    rows: Array.from({ length: count }, (_, i) => [String(i + 1), `person ${i + 1}`, i % 2 ? "1" : null]),
    structure: {
      columns: [
        info("id", { isPrimary: withKey, dataType: "integer" }),
        info("name"),
        info("team", { dataType: "integer", foreign: { schema: "public", table: "teams", column: "id" } }),
      ],
      indexes: [],
      primaryKey: withKey ? ["id"] : [],
    },
  };
}

const flush = () => act(async () => {});
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T;
const cell = (r: number, c: number) => q(`.g-row[data-r="${r}"] .g-cell[data-c="${c}"]`);
const mouse = (target: Element, type: string, init: MouseEventInit = {}) =>
  act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })));
const press = (key: string, init: KeyboardEventInit = {}, target: Element = q(".grid")) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init })));
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const status = () => q(".table-status").textContent;

async function edit(r: number, c: number, text: string) {
  mouse(cell(r, c), "mousedown");
  press(text[0]);
  const input = q<HTMLInputElement>(".g-editor");
  act(() => {
    input.value = text;
  });
  press("Enter", {}, input);
}

interface Mounted {
  host: RecordingHost;
  fake: ReturnType<typeof scriptedApi>;
  actions: () => TabActions;
  details: () => RowDetails | null;
  pending: () => number;
}

async function mount(opts: { withKey?: boolean; safeMode?: boolean; isView?: boolean; rows?: number; inTransaction?: boolean } = {}): Promise<Mounted> {
  const fake = scriptedApi({ people: people(opts.withKey ?? true, opts.rows) });
  const host = recordingHost({ safeMode: opts.safeMode ?? false, inTransaction: opts.inTransaction ?? false });
  let actions: TabActions = {};
  let details: RowDetails | null = null;
  let pending = 0;
  act(() =>
    dom.root.render(
      <TableDataTab
        host={host}
        api={fake.api}
        schema="public"
        table="people"
        isView={opts.isView ?? false}
        active
        onDetails={(d) => (details = d)}
        register={(a) => (actions = a)}
        onPending={(n) => (pending = n)}
        onExport={() => {}}
        onImportCsv={() => {}}
      />,
    ),
  );
  await flush();
  return { host, fake, actions: () => actions, details: () => details, pending: () => pending };
}

const lastQuery = (m: Mounted) => m.fake.of("fetch_table").at(-1)!.args[1] as TableQuery;
const lastChanges = (m: Mounted, command: string) => m.fake.of(command).at(-1)!.args[1] as Change[];

describe("TableDataTab", () => {
  it("loads the first page with the structure once, logs its SELECT and shows the range", async () => {
    const m = await mount();
    expect(m.fake.of("fetch_table")).toHaveLength(1);
    expect(m.fake.of("table_structure")).toHaveLength(1);
    expect(lastQuery(m)).toEqual({ schema: "public", table: "people", limit: 300, offset: 0, filters: [], rawWhere: null, sorts: [] });
    expect(m.host.logged).toEqual(['SELECT * FROM "public"."people" LIMIT 300 OFFSET 0']);
    expect(status()).toBe("1-250 of 250 rows");
    expect(m.host.loading).toBe(0);
    // Sorting reloads the page, the structure is not read again.
    mouse(document.querySelectorAll(".g-hcell")[2], "click");
    await flush();
    expect(lastQuery(m).sorts).toEqual([{ column: "name", desc: false }]);
    expect(m.fake.of("table_structure")).toHaveLength(1);
    expect(q(".g-sort").textContent).toBe("▲");
  });

  it("commits edits, a new row and a deletion at once with a primary key, then reloads", async () => {
    const m = await mount({ rows: 6 });
    await edit(0, 1, "Ann");
    expect(cell(0, 1).className).toContain("edited");
    act(() => m.actions().insertRow!());
    await edit(6, 1, "New person");
    mouse(cell(3, 1), "mousedown");
    press("Delete");
    expect(q(".table-status .pending").textContent).toBe("3 pending · Ctrl+S to commit · ");
    expect(m.pending()).toBe(3);
    act(() => m.actions().commit!());
    await flush();
    expect(m.fake.of("preview_changes")).toHaveLength(0);
    expect(lastChanges(m, "apply_changes")).toEqual([
      { kind: "update", schema: "public", table: "people", key: [{ column: "id", value: "1" }], values: [{ column: "name", value: "Ann" }] },
      { kind: "delete", schema: "public", table: "people", key: [{ column: "id", value: "4" }], values: [] },
      { kind: "insert", schema: "public", table: "people", key: [], values: [{ column: "name", value: "New person" }] },
    ]);
    expect(m.host.notices.at(-1)).toEqual({ text: "3 changes committed", isError: false });
    expect(m.host.logged.slice(1, 4)).toHaveLength(3);
    expect(m.fake.of("fetch_table")).toHaveLength(2);
    expect(m.pending()).toBe(0);
  });

  it("inside a transaction the user began, says the commit was saved in it, not committed", async () => {
    const m = await mount({ inTransaction: true });
    await edit(0, 1, "Ann");
    act(() => m.actions().commit!());
    await flush();
    expect(m.fake.of("apply_changes")).toHaveLength(1);
    expect(m.host.notices.at(-1)).toEqual({ text: "1 change saved in the open transaction — not committed until you run COMMIT", isError: false });
  });

  it("shows and edits the columns left when one is hidden", async () => {
    const m = await mount({ rows: 6 });
    mouse(document.querySelectorAll(".g-hcell")[2], "contextmenu");
    act(() => m.host.menu!.items.find((i) => i.label === "Hide this column")!.onClick!());
    expect([...document.querySelectorAll(".g-hname")].map((h) => h.textContent)).toEqual(["id", "team"]);
    const text = (r: number, c: number) => cell(r, c).querySelector(".g-text")!.textContent;
    expect([0, 1].map((r) => [text(r, 0), text(r, 1)])).toEqual([["1", "NULL"], ["2", "1"]]);
    await edit(1, 1, "7");
    expect(text(1, 1)).toBe("7");
    expect(cell(1, 1).className).toContain("edited");
    // Hidden columns are left out of the grid only: Mod+C over several rows copies every column.
    const written: string[] = [];
    const spy = vi.spyOn(navigator.clipboard, "writeText").mockImplementation(async (t: string) => void written.push(t));
    mouse(cell(0, 0), "mousedown");
    mouse(cell(1, 0), "mousedown", { shiftKey: true });
    press("c", { ctrlKey: true });
    await flush();
    spy.mockRestore();
    expect(written).toEqual(["1\tperson 1\tNULL\n2\tperson 2\t7"]);
    act(() => m.actions().commit!());
    await flush();
    expect(lastChanges(m, "apply_changes")).toEqual([
      { kind: "update", schema: "public", table: "people", key: [{ column: "id", value: "2" }], values: [{ column: "team", value: "7" }] },
    ]);
  });

  it("reviews first without a primary key or in safe mode, and commits from the review", async () => {
    for (const [opts, title] of [
      [{ withKey: false }, "This table has no primary key — rows are matched on every column"],
      [{ safeMode: true }, "Safe mode — review changes before committing"],
    ] as const) {
      const m = await mount(opts);
      await edit(1, 1, "Bea");
      act(() => m.actions().commit!());
      await flush();
      expect(m.fake.of("apply_changes")).toHaveLength(0);
      expect(q(".modal-title").textContent).toBe(title);
      expect(q(".review-sql").textContent).toContain("UPDATE people");
      expect(document.activeElement === button("Commit")).toBe(!("safeMode" in opts));
      mouse(button("Commit"), "click");
      await flush();
      expect(m.fake.of("apply_changes")).toHaveLength(1);
      if (!("safeMode" in opts)) {
        // Keyed by every column as loaded, the null included.
        expect(lastChanges(m, "apply_changes")[0].key).toEqual([
          { column: "id", value: "2" },
          { column: "name", value: "person 2" },
          { column: "team", value: "1" },
        ]);
      }
      expect(q(".modal")).toBeNull();
      act(() => dom.root.render(null));
    }
  });

  it("closes a review whose edits changed underneath it, so Commit never applies unseen statements", async () => {
    const m = await mount({ safeMode: true });
    await edit(0, 1, "Ann");
    await edit(1, 1, "Bea");
    act(() => m.actions().preview!());
    await flush();
    expect(document.querySelectorAll(".review-stmt")).toHaveLength(2);
    act(() => m.actions().undo!());
    await flush();
    expect(q(".review-dialog")).toBeNull();
    expect(m.fake.of("apply_changes")).toHaveLength(0);
  });

  it("keeps every edit when the server refuses the commit, and allows one commit at a time", async () => {
    const m = await mount();
    await edit(0, 1, "Ann");
    await edit(1, 1, "Bea");
    m.fake.fail.apply_changes = 'ERROR: duplicate key value violates unique constraint "people_name_key"\n\nUPDATE …';
    act(() => {
      m.actions().commit!();
      m.actions().commit!();
    });
    await flush();
    expect(m.fake.of("apply_changes")).toHaveLength(1);
    expect(m.host.notices.at(-1)).toEqual({ text: m.fake.fail.apply_changes, isError: true });
    expect(m.pending()).toBe(2);
    expect(cell(1, 1).textContent).toBe("Bea");
    expect(m.fake.of("fetch_table")).toHaveLength(1);
    // Undo steps back through the edits; the database was never touched by them.
    act(() => m.actions().undo!());
    expect(m.pending()).toBe(1);
    act(() => m.actions().redo!());
    expect(m.pending()).toBe(2);
  });

  it("holds the commit's lock until the reload after it has landed; a failing reload still empties the list", async () => {
    const m = await mount();
    await edit(0, 1, "Ann");
    const release = m.fake.hold("fetch_table");
    act(() => m.actions().commit!());
    await flush();
    expect(m.fake.of("apply_changes")).toHaveLength(1);
    // Applied, the page on its way back: another commit must not run the same statements again.
    act(() => m.actions().commit!());
    await flush();
    expect(m.fake.of("apply_changes")).toHaveLength(1);
    m.fake.fail.fetch_table = "connection lost";
    release();
    await flush();
    expect(q(".tab-error").textContent).toBe("connection lost");
    expect(m.pending()).toBe(0);
    act(() => m.actions().commit!());
    await flush();
    expect(m.fake.of("apply_changes")).toHaveLength(1);
  });

  it("closes the quick-look editor when the page reloads under it", async () => {
    const m = await mount({ rows: 3 });
    mouse(cell(1, 1), "contextmenu");
    act(() => m.host.menu!.items.find((i) => i.label === "Quick Look Editor")!.onClick!());
    expect(q(".quick-look")).not.toBeNull();
    act(() => m.actions().reload!());
    await flush();
    expect(q(".quick-look")).toBeNull();
  });

  it("shows the structure when only the page fails, and the structure's own failure in its place", async () => {
    for (const failing of ["fetch_table", "table_structure"]) {
      const fake = scriptedApi({ people: people() });
      fake.fail[failing] = `ERROR: ${failing} refused`;
      act(() =>
        dom.root.render(
          <TableDataTab key={failing} host={recordingHost()} api={fake.api} schema="public" table="people" isView={false} active initialView="structure" onDetails={() => {}} register={() => {}} onPending={() => {}} onExport={() => {}} onImportCsv={() => {}} />,
        ),
      );
      await flush();
      if (failing === "fetch_table") {
        expect(q(".tab-error")).toBeNull();
        expect(status()).toBe("3 columns · 0 indexes");
      } else {
        expect(q(".tab-error").textContent).toBe("ERROR: table_structure refused");
      }
    }
  });

  it("commits the text still being typed in a cell, and in a details field", async () => {
    const m = await mount({ rows: 3 });
    mouse(cell(0, 1), "mousedown");
    press("Z");
    const input = q<HTMLInputElement>(".g-editor");
    act(() => {
      input.value = "Zoe";
    });
    expect(document.activeElement).toBe(input);
    act(() => m.actions().commit!());
    await flush();
    expect(lastChanges(m, "apply_changes")).toEqual([
      { kind: "update", schema: "public", table: "people", key: [{ column: "id", value: "1" }], values: [{ column: "name", value: "Zoe" }] },
    ]);
    // The same for a field of the details pane, which the workspace shows beside the tab.
    const pane = document.createElement("div");
    pane.className = "details-view";
    pane.innerHTML = '<div class="field"><input></div>';
    document.body.appendChild(pane);
    const field = pane.querySelector("input")!;
    field.addEventListener("blur", () => m.details()!.onChange!(1, "Yan"));
    mouse(cell(1, 1), "mousedown");
    act(() => field.focus());
    act(() => m.actions().commit!());
    await flush();
    expect(lastChanges(m, "apply_changes")[0].values).toEqual([{ column: "name", value: "Yan" }]);
  });

  it("asks before another page, size, sort, filter or reload drops pending edits; Cancel keeps them", async () => {
    const m = await mount();
    act(() => {
      const select = q<HTMLSelectElement>(".page-size");
      select.value = "100";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await flush();
    await edit(0, 1, "Ann");
    expect(m.pending()).toBe(1);
    const question = () => q(".modal-title")?.textContent ?? null;
    const asks: [string, () => void][] = [
      ["next page", () => mouse(q('button[title="Next page"]'), "click")],
      ["page size", () => act(() => {
        const select = q<HTMLSelectElement>(".page-size");
        select.value = "500";
        select.dispatchEvent(new Event("change", { bubbles: true }));
      })],
      ["sort", () => mouse(document.querySelectorAll(".g-hcell")[2], "click")],
      ["quick filter", () => {
        mouse(cell(0, 2), "contextmenu");
        act(() => m.host.menu!.items.find((i) => i.label === "Quick Filter")!.submenu![4].onClick!());
      }],
      ["reload", () => act(() => m.actions().reload!())],
    ];
    for (const [what, ask] of asks) {
      ask();
      await flush();
      expect(question(), what).toBe("Discard uncommitted changes?");
      mouse(button("Cancel"), "click");
      await flush();
      expect(q(".modal"), what).toBeNull();
      expect(m.fake.of("fetch_table"), what).toHaveLength(2);
      expect(m.pending(), what).toBe(1);
      expect(cell(0, 1).textContent, what).toBe("Ann");
    }
    expect(status()).toBe("1 pending · Ctrl+S to commit · 1-100 of 250 rows");
    // Discarding carries the change out.
    mouse(q('button[title="Next page"]'), "click");
    await flush();
    mouse(button("Discard & Reload"), "click");
    await flush();
    expect(lastQuery(m)).toMatchObject({ limit: 100, offset: 100 });
    expect(m.pending()).toBe(0);
    expect(status()).toBe("101-200 of 250 rows");
    // Without pending edits nothing is asked.
    mouse(q('button[title="Previous page"]'), "click");
    await flush();
    expect(q(".modal")).toBeNull();
    expect(status()).toBe("1-100 of 250 rows");
  });

  it("filters from the bar and from a cell's quick filter", async () => {
    const m = await mount();
    act(() => m.actions().toggleFilters!());
    const value = q<HTMLInputElement>(".filter-value");
    expect(document.activeElement).toBe(value);
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(value, "7");
      value.dispatchEvent(new Event("input", { bubbles: true }));
    });
    press("Enter", {}, value);
    await flush();
    expect(lastQuery(m).filters).toEqual([expect.objectContaining({ column: "id", op: "=", value: "7" })]);
    expect(button("Filters (1)")).toBeTruthy();
    // Escape in the bar closes it and empties the applied filters.
    press("Escape", {}, value);
    await flush();
    expect(lastQuery(m).filters).toEqual([]);
    // Right-click on a null cell: its quick filter ">" becomes IS NOT NULL.
    mouse(cell(0, 2), "contextmenu");
    const quick = m.host.menu!.items.find((i) => i.label === "Quick Filter")!.submenu!;
    expect(quick.map((i) => i.label)).toEqual(["team = NULL", "team ≠ NULL", "team > NULL", "team < NULL", "team IS NULL", "team IS NOT NULL"]);
    act(() => quick[2].onClick!());
    await flush();
    expect(lastQuery(m).filters).toEqual([expect.objectContaining({ column: "team", op: "IS NOT NULL" })]);
  });

  it("reports the focused row to the details pane and takes its edits", async () => {
    const m = await mount();
    expect(m.details()).toMatchObject({ row: null, editable: false });
    await flush();
    expect(m.details()!.info).toEqual([["Engine", "heap"], ["Comment", "NULL"]]);
    mouse(cell(4, 1), "mousedown");
    mouse(cell(6, 1), "mousedown", { shiftKey: true });
    expect(m.details()).toMatchObject({ row: ["7", "person 7", null], editable: true, selectedCount: 3 });
    act(() => m.details()!.onChange!(2, "5"));
    expect(m.pending()).toBe(1);
    expect(cell(6, 2).textContent).toBe("5→");
  });

  it("opens the referenced table from a foreign-key cell, filtered to its value", async () => {
    const m = await mount();
    mouse(q('.g-row[data-r="1"] .g-fk'), "click");
    expect(m.host.opened).toEqual([
      { schema: "public", table: "teams", options: { newTab: true, filters: [{ column: "id", op: "=", value: "1" }] } },
    ]);
  });

  it("exports the current page with its edits as guarded CSV, and copies rows as SQL", async () => {
    const m = await mount({ rows: 3 });
    await edit(0, 1, "=cmd()");
    act(() => m.actions().insertRow!());
    mouse(cell(1, 1), "contextmenu");
    const items = m.host.menu!.items;
    expect(items.map((i) => i.label ?? "|")).toEqual([
      "Quick Look Editor", "Refresh", "|", "Paste", "Add Row", "Duplicate", "Set Value", "|", "Copy", "Copy Cell Value",
      "Copy All Column Values", "Copy Rows As", "|", "Quick Filter", "Import", "Export current page...", "|", "Delete",
    ]);
    act(() => items.find((i) => i.label === "Export current page...")!.onClick!());
    await flush();
    expect(m.fake.of("pick_path")[0].args).toEqual(["save", { defaultName: "people.csv", filterName: "CSV", extensions: ["csv"] }]);
    expect(m.fake.of("write_text_file")[0].args).toEqual([
      "/tmp/out.csv",
      "id,name,team\n1,'=cmd(),\n2,person 2,1\n3,person 3,\n,,\n",
    ]);
    expect(m.host.notices.at(-1)).toEqual({ text: "Exported 4 rows", isError: false });
  });

  it("shows a failing load in place of the grid and stays usable", async () => {
    const fake = scriptedApi({ people: people() });
    fake.fail.fetch_table = 'ERROR: relation "people" does not exist';
    const host = recordingHost();
    act(() =>
      dom.root.render(
        <TableDataTab host={host} api={fake.api} schema="public" table="people" isView={false} active onDetails={() => {}} register={() => {}} onPending={() => {}} onExport={() => {}} onImportCsv={() => {}} />,
      ),
    );
    await flush();
    expect(q(".tab-error").textContent).toBe('ERROR: relation "people" does not exist');
    expect(host.loading).toBe(0);
  });

  it("is read-only for a view", async () => {
    const m = await mount({ isView: true });
    mouse(cell(0, 2), "dblclick");
    expect(q(".g-editor")).toBeNull();
    act(() => m.actions().insertRow!());
    expect(m.pending()).toBe(0);
    expect(button("Row").disabled).toBe(true);
  });
});
