// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import type { BackendApi } from "../frame/backend";
import { DetailsPane } from "../details/DetailsPane";
import type { QueryResult } from "../lib/types";
import { recordingHost, scriptedApi } from "../testing/host";
import { ProcessListTab } from "./ProcessListTab";
import { QuickLookEditor } from "./QuickLookEditor";
import { StructureView } from "../structure/StructureView";

const dom = rootPerTest();

const flush = () => act(async () => {});
const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T;
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const click = (target: Element, type = "click", init: MouseEventInit = {}) =>
  act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })));
const key = (target: Element, k: string, init: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init })));
// Types into a controlled field the way the browser does.
const type = (field: HTMLInputElement | HTMLTextAreaElement, text: string) =>
  act(() => {
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("StructureView", () => {
  const structure = {
    columns: [
      { position: 1, name: "id", dataType: "integer", nullable: false, default: null, comment: null, extra: null, isPrimary: true, foreign: null },
      { position: 2, name: "email", dataType: "text", nullable: true, default: null, comment: null, extra: null, isPrimary: false, foreign: null },
    ],
    indexes: [{ name: "users_pkey", algorithm: "BTREE", unique: true, primary: true, columns: "id", condition: null }],
    primaryKey: ["id"],
  };

  function mount(driver: "postgres" | "mysql") {
    const fake = scriptedApi({});
    const host = recordingHost({ driver });
    const onReload = vi.fn();
    let pending = -1;
    const refreshed = vi.fn();
    window.addEventListener("tabulo:refresh-objects", refreshed);
    act(() =>
      dom.root.render(
        <StructureView host={host} api={fake.api} schema="app" table="users" isView={false} structure={structure} onReload={onReload} register={() => {}} onPending={(n) => (pending = n)} mod="Ctrl+" />,
      ),
    );
    return { fake, host, onReload, refreshed, pending: () => pending };
  }

  it("turns a new column and a new index into reviewed DDL and runs it per driver", async () => {
    for (const driver of ["postgres", "mysql"] as const) {
      const m = mount(driver);
      expect(button("Review & Commit").disabled).toBe(true);
      click(button("Column"));
      click(button("Index"));
      const grids = document.querySelectorAll(".grid");
      // Rename the new column in place: double-click its name cell.
      click(grids[0].querySelector('.g-row[data-r="2"] .g-cell[data-c="1"]')!, "dblclick");
      const input = q<HTMLInputElement>(".g-editor");
      act(() => {
        input.value = "nick name";
      });
      key(input, "Enter");
      expect(m.pending()).toBe(2);
      click(button("Review & Commit"));
      expect(q(".modal-title").textContent).toBe("Apply 2 structure changes to users?");
      const qi = driver === "mysql" ? (s: string) => `\`${s}\`` : (s: string) => `"${s}"`;
      const t = `${qi("app")}.${qi("users")}`;
      const expected = [
        `ALTER TABLE ${t} ADD COLUMN ${qi("nick name")} ${driver === "mysql" ? "varchar(255)" : "text"} NULL;`,
        `CREATE INDEX ${qi("users_idx_2")} ON ${t} (${qi("id")});`,
      ];
      expect([...document.querySelectorAll(".review-stmt")].map((s) => s.textContent)).toEqual(expected);
      expect(q(".review-note").textContent).toBe(driver === "mysql" ? "MySQL applies DDL immediately; statements run in order." : "Runs in one transaction.");
      click(button("Commit"));
      await flush();
      expect(m.fake.of("run_statements")[0].args).toEqual(["s1", expected, driver === "postgres"]);
      expect(m.host.logged).toEqual(expected);
      expect(m.host.notices).toEqual([{ text: "2 structure changes applied", isError: false }]);
      expect(m.onReload).toHaveBeenCalledTimes(1);
      expect(m.refreshed).toHaveBeenCalledTimes(1);
      expect(q(".modal")).toBeNull();
      window.removeEventListener("tabulo:refresh-objects", m.refreshed);
      act(() => dom.root.render(null));
    }
  });

  it("writes a MySQL comment for the session's own reading of backslashes", async () => {
    for (const [mode, literal] of [
      ["STRICT_TRANS_TABLES", "'a\\\\''b'"],
      ["NO_BACKSLASH_ESCAPES", "'a\\''b'"],
    ]) {
      const fake = scriptedApi({});
      fake.cells["SELECT @@SESSION.sql_mode"] = mode;
      act(() =>
        dom.root.render(
          <StructureView host={recordingHost({ driver: "mysql" })} api={fake.api} schema="app" table="users" isView={false} structure={structure} onReload={() => {}} register={() => {}} onPending={() => {}} mod="Ctrl+" />,
        ),
      );
      await flush();
      click(document.querySelector('.grid .g-row[data-r="1"] .g-cell[data-c="8"]')!, "dblclick");
      const input = q<HTMLInputElement>(".g-editor");
      act(() => {
        input.value = "a\\'b";
      });
      key(input, "Enter");
      click(button("Review & Commit"));
      expect([...document.querySelectorAll(".review-stmt")].map((s) => s.textContent)).toEqual([
        `ALTER TABLE \`app\`.\`users\` CHANGE COLUMN \`email\` \`email\` text NULL COMMENT ${literal};`,
      ]);
      act(() => dom.root.render(null));
    }
  });

  it("keeps the review and the drafts when a statement fails", async () => {
    const m = mount("postgres");
    m.fake.fail.run_statements = 'ERROR: column "email" of relation "users" already exists\n\nALTER TABLE …';
    click(button("Column"));
    click(button("Review & Commit"));
    click(button("Commit"));
    await flush();
    expect(m.host.notices).toEqual([{ text: m.fake.fail.run_statements, isError: true }]);
    expect(q(".modal-title").textContent).toBe("Apply 1 structure change to users?");
    expect(m.onReload).not.toHaveBeenCalled();
    expect(m.pending()).toBe(1);
  });
});

describe("ProcessListTab", () => {
  const list = (ids: string[]): QueryResult => ({ columns: [{ name: "pid", typeName: "" }, { name: "state", typeName: "" }], rows: ids.map((i) => [i, "idle"]), affected: null, elapsedMs: 1 });

  it("terminates each confirmed process in order, goes on after a failure, then reloads", async () => {
    const killed: string[] = [];
    const host = recordingHost({ driver: "mysql" });
    const api = {
      processListSql: vi.fn(async () => "SHOW FULL PROCESSLIST"),
      execute: vi.fn(async () => [list(["11", "12"])]),
      killProcess: vi.fn(async (_s: string, pid: string) => {
        killed.push(pid);
        if (pid === "11") throw "ERROR 1094 (HY000): Unknown thread id: 11";
        return `KILL ${pid}`;
      }),
    } as unknown as BackendApi;
    act(() => dom.root.render(<ProcessListTab host={host} api={api} register={() => {}} />));
    await flush();
    click(document.querySelector('.g-row[data-r="0"] .g-cell')!, "mousedown");
    click(document.querySelector('.g-row[data-r="1"] .g-cell')!, "mousedown", { shiftKey: true });
    click(button("Kill…"));
    expect(q(".modal-title").textContent).toBe("Terminate 2 processes?");
    expect(q(".kill-text").textContent).toBe("Process ids: 11, 12. Their open transactions will be rolled back.");
    expect(document.activeElement).toBe(button("Cancel"));
    click(button("Terminate"));
    await flush();
    expect(killed).toEqual(["11", "12"]);
    expect(host.notices).toEqual([{ text: "ERROR 1094 (HY000): Unknown thread id: 11", isError: true }]);
    expect(host.logged).toEqual(["KILL 12;"]);
    expect(api.execute).toHaveBeenCalledTimes(2);
  });

  it("ends the process the user chose even when the list reloads under the confirmation", async () => {
    // Process 11 is chosen; session 10 above it ends while the menu or the dialog is open, so 12 moves up.
    for (const via of ["button", "menu"] as const) {
      let current = ["10", "11", "12"];
      let reload: () => void = () => {};
      const host = recordingHost({ driver: "postgres" });
      const api = {
        processListSql: vi.fn(async () => "SELECT pid FROM pg_stat_activity"),
        execute: vi.fn(async () => [list(current)]),
        killProcess: vi.fn(async (_s: string, pid: string) => `SELECT pg_terminate_backend(${pid})`),
      } as unknown as BackendApi;
      const reloadWithout10 = async () => {
        current = ["11", "12"];
        act(() => reload());
        await flush();
        expect(document.querySelectorAll(".g-row")).toHaveLength(2);
      };
      act(() => dom.root.render(<ProcessListTab host={host} api={api} register={(a) => (reload = a.reload!)} />));
      await flush();
      const cell = document.querySelector('.g-row[data-r="1"] .g-cell')!;
      click(cell, "mousedown");
      if (via === "button") {
        click(button("Kill…"));
        expect(q(".kill-text").textContent).toBe("Process id: 11. Their open transactions will be rolled back.");
        await reloadWithout10();
      } else {
        click(cell, "contextmenu", { button: 2 });
        await reloadWithout10();
        act(() => host.menu!.items.find((i) => i.label === "Kill process…")!.onClick!());
      }
      expect(q(".modal-title").textContent).toBe("Terminate 1 process?");
      expect(q(".kill-text").textContent).toBe("Process id: 11. Their open transactions will be rolled back.");
      click(button("Terminate"));
      await flush();
      expect(vi.mocked(api.killProcess).mock.calls, via).toEqual([["s1", "11"]]);
      expect(host.logged).toEqual(["SELECT pg_terminate_backend(11);"]);
      act(() => dom.root.render(null));
    }
  });

  it("auto-refreshes every 2 s without stacking loads behind a slow one", async () => {
    vi.useFakeTimers();
    try {
      let release: () => void = () => {};
      const api = {
        processListSql: vi.fn(async () => "SELECT 1"),
        execute: vi.fn(() => new Promise<QueryResult[]>((resolve) => (release = () => resolve([list(["1"])])))),
      } as unknown as BackendApi;
      act(() => dom.root.render(<ProcessListTab host={recordingHost()} api={api} register={() => {}} />));
      await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
      act(() => release());
      await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
      const box = q<HTMLInputElement>('input[type="checkbox"]');
      click(box);
      await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
      expect(api.execute).toHaveBeenCalledTimes(2);
      // The second list query hangs: ten more seconds of ticks start nothing new.
      await act(async () => void (await vi.advanceTimersByTimeAsync(10000)));
      expect(api.execute).toHaveBeenCalledTimes(2);
      act(() => release());
      await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
      expect(api.execute).toHaveBeenCalledTimes(3);
      act(() => release());
      click(box);
      await act(async () => void (await vi.advanceTimersByTimeAsync(10000)));
      expect(api.execute).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("QuickLookEditor", () => {
  it("shows null apart, counts characters, and offers JSON tools only for objects and arrays", () => {
    const onSave = vi.fn();
    act(() => dom.root.render(<QuickLookEditor column={{ name: "doc", typeName: "jsonb" }} value={null} editable onSave={onSave} onClose={() => {}} mod="Ctrl+" />));
    expect(q(".modal-title").textContent).toBe("doc · jsonb");
    const area = q<HTMLTextAreaElement>(".ql-text");
    expect([area.placeholder, q(".ql-count").textContent]).toEqual(["NULL", "NULL"]);
    type(area, "7");
    expect(q(".ql-count").textContent).toBe("1 characters");
    expect(button("Pretty JSON")).toBeUndefined();
    type(area, '{"a":1}');
    click(button("Pretty JSON"));
    expect(area.value).toBe('{\n  "a": 1\n}');
    key(area, "Enter", { ctrlKey: true });
    expect(onSave).toHaveBeenCalledWith('{\n  "a": 1\n}');
  });

  it("saves nothing from a read-only editor", () => {
    const onSave = vi.fn();
    act(() => dom.root.render(<QuickLookEditor column={{ name: "doc", typeName: "" }} value="[1]" editable={false} onSave={onSave} onClose={() => {}} mod="Ctrl+" />));
    key(q(".ql-text"), "Enter", { ctrlKey: true });
    expect(onSave).not.toHaveBeenCalled();
    expect(button("Pretty JSON").disabled).toBe(true);
    expect([button("Close"), button("Set NULL")]).toEqual([expect.anything(), undefined]);
  });
});

describe("DetailsPane", () => {
  const columns = [
    { name: "id", typeName: "int4" },
    { name: "note", typeName: "text" },
    { name: "nick", typeName: "text" },
  ];

  it("edits the focused row's fields, keeping null and the empty text apart", () => {
    const onChange = vi.fn();
    act(() => dom.root.render(<DetailsPane details={{ columns, row: ["1", null, ""], editable: true, selectedCount: 3, onChange }} />));
    expect(q(".details-count").textContent).toBe("3 rows selected — showing the focused row");
    const [id, note, nick] = [...document.querySelectorAll<HTMLInputElement>(".field input")];
    expect([note.placeholder, nick.placeholder]).toEqual(["NULL", "EMPTY"]);
    // Leaving a null field untouched, or emptied again, changes nothing.
    act(() => note.dispatchEvent(new FocusEvent("blur")));
    type(note, "x");
    type(note, "");
    act(() => note.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(onChange).not.toHaveBeenCalled();
    type(id, "2");
    key(id, "Enter");
    expect(onChange).toHaveBeenCalledWith(0, "2");
    type(nick, "typo");
    key(nick, "Escape");
    expect(nick.value).toBe("");
    const nulls = [...document.querySelectorAll<HTMLButtonElement>(".field-null")];
    expect(nulls.map((b) => b.disabled)).toEqual([false, true, false]);
    click(nulls[2]);
    expect(onChange).toHaveBeenLastCalledWith(2, null);
  });

  it("shows the table information without a focused row, NULL as no value", () => {
    act(() => dom.root.render(<DetailsPane details={{ columns, row: null, editable: false, info: [["Engine", "InnoDB"], ["Comment", "NULL"]] }} />));
    const fields = [...document.querySelectorAll<HTMLInputElement>(".field input")];
    expect(fields.map((f) => [f.value, f.placeholder, f.readOnly])).toEqual([
      ["InnoDB", "EMPTY", true],
      ["", "NULL", true],
    ]);
    type(q<HTMLInputElement>(".details-search input"), "zzz");
    expect(document.querySelectorAll(".field")).toHaveLength(0);
    expect(q(".details-empty")).toBeNull();
    act(() => dom.root.render(<DetailsPane details={null} />));
    expect(q(".details-empty").textContent).toBe("No row selected");
    click(button("Info"));
    expect(q(".details-empty").textContent).toBe("Select a table to see its info");
  });
});
