// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BackendApi } from "../frame/backend";
import { installEventReceiver } from "../frame/shell";
import type { Driver, TableStructure } from "../lib/types";
import { $, $$, buttonNamed, click, mount, settle, typeText, type Mounted } from "../testing/dom";
import { BackendContext, WorkspaceContext } from "../host/context";
import type { WorkspaceContextValue } from "../host/contract";
import { CsvImportDialog } from "./CsvImportDialog";
import { ExportDialog } from "./ExportDialog";
import { SqlDumpImportDialog } from "./SqlDumpImportDialog";

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

const structure = (names: string[]): TableStructure => ({
  columns: names.map((name) => ({ name, dataType: "text" })) as TableStructure["columns"],
  indexes: [],
  primaryKey: [],
});

function openDialog(
  dialog: "csv" | "sql" | "export",
  files: Record<string, string>,
  over: Partial<BackendApi> = {},
  driver: Driver = "postgres",
  inTransaction = false,
) {
  const toast = vi.fn();
  const log = vi.fn();
  const onClose = vi.fn();
  const picks = Object.keys(files);
  const api = {
    pickPath: vi.fn(async () => picks.shift() ?? null),
    readTextFile: vi.fn(async (path: string) => {
      if (files[path] === undefined) throw new Error("No such file");
      return files[path];
    }),
    readTextSample: vi.fn(async (path: string, max: number) => {
      if (files[path] === undefined) throw new Error("No such file");
      return { text: files[path].slice(0, max), complete: files[path].length <= max, size: files[path].length };
    }),
    tableStructure: vi.fn(async () => structure(["id", "Name", "created"])),
    tableInfo: vi.fn(async () => [["engine", "InnoDB"]]),
    importCsv: vi.fn(async () => 2),
    runStatements: vi.fn(async (_s: string, st: string[]) => st),
    ...over,
  } as unknown as BackendApi;
  const ws = {
    sessionId: "s1",
    driver,
    schema: "app",
    objects: { tables: ["people", "other"], views: ["v"], functions: [] },
    inTransaction,
    log,
    toast,
  } as unknown as WorkspaceContextValue;
  mounted = mount(
    <BackendContext.Provider value={api}>
      <WorkspaceContext.Provider value={ws}>
        {dialog === "csv" ? (
          <CsvImportDialog table="people" onClose={onClose} />
        ) : dialog === "sql" ? (
          <SqlDumpImportDialog onClose={onClose} />
        ) : (
          <ExportDialog tables={[]} onClose={onClose} />
        )}
      </WorkspaceContext.Provider>
    </BackendContext.Provider>,
  );
  return { api, toast, log, onClose };
}

const mappingChoices = () => $$(".csv-mapping select").map((s) => (s as HTMLSelectElement).value);

describe("CSV import dialog", () => {
  it("maps by name, resets hand choices on a delimiter change, and imports every row in one call", async () => {
    const events: unknown[] = [];
    const listen = (ev: Event) => events.push((ev as CustomEvent).detail);
    window.addEventListener("tabulo:table-changed", listen);
    const t = openDialog("csv", { "/d/p.csv": "id;name;email\n1;Ann;a@x\n2;;b@x\n" });
    await settle();
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".transfer-path")?.textContent).toBe("/d/p.csv");
    expect(mappingChoices()).toEqual(["0", "1", "-1"]);
    expect($(".transfer-progress")?.textContent).toBe("2 rows in file");
    typeText($$(".csv-mapping select")[2] as HTMLSelectElement, "2");
    expect(mappingChoices()).toEqual(["0", "1", "2"]);
    typeText($<HTMLSelectElement>("select[aria-label=Delimiter]")!, ",");
    typeText($<HTMLSelectElement>("select[aria-label=Delimiter]")!, ";");
    expect(mappingChoices()).toEqual(["0", "1", "-1"]);
    click(buttonNamed("Import"));
    await settle();
    // The core reads the file itself: only the mapping and the options go.
    expect(t.api.importCsv).toHaveBeenCalledTimes(1);
    expect(vi.mocked(t.api.importCsv).mock.calls[0]).toEqual([
      "s1",
      "/d/p.csv",
      "app",
      "people",
      { delimiter: ";", header: true, emptyAsNull: true },
      [
        ["id", 0],
        ["Name", 1],
      ],
    ]);
    expect(t.api.readTextFile).not.toHaveBeenCalled();
    expect(t.log).toHaveBeenCalledWith("-- imported 2 rows into people from /d/p.csv");
    expect(t.toast).toHaveBeenCalledWith("Imported 2 rows into people");
    expect(events).toEqual(["people"]);
    expect(t.onClose).toHaveBeenCalled();
    window.removeEventListener("tabulo:table-changed", listen);
  });

  it("inside a transaction begun in a query tab, says the rows were saved in it and are not committed yet", async () => {
    const t = openDialog("csv", { "/d/p.csv": "id,name\n1,Ann\n2,Bob\n" }, {}, "postgres", true);
    await settle();
    click(buttonNamed("Choose file…"));
    await settle();
    click(buttonNamed("Import"));
    await settle();
    expect(t.toast).toHaveBeenCalledWith("Imported 2 rows into people, saved in the open transaction — not committed until you run COMMIT");
    expect(t.log).toHaveBeenCalledWith("-- imported 2 rows into people from /d/p.csv");
  });

  it("says nothing was imported when the one transaction fails, and stays open", async () => {
    const t = openDialog("csv", { "/d/p.csv": "id\n1\n1\n" }, { importCsv: vi.fn(async () => Promise.reject("Line 3: duplicate key value\n\nINSERT …")) } as Partial<BackendApi>);
    await settle();
    click(buttonNamed("Choose file…"));
    await settle();
    click(buttonNamed("Import"));
    await settle();
    expect(t.toast).toHaveBeenCalledWith("Nothing was imported (the import runs in one transaction):\nLine 3: duplicate key value\n\nINSERT …", true);
    expect(t.onClose).not.toHaveBeenCalled();
    expect(buttonNamed("Import").disabled).toBe(false);
  });

  it("shows what is wrong with the file it read, naming the line, and imports nothing", async () => {
    const t = openDialog("csv", { "/d/p.csv": "id,name\n1,Ann\n2\n3,Cy\n" });
    await settle();
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".transfer-error")?.textContent).toBe("Line 3 has 1 field, but line 1 has 2.");
    expect(buttonNamed("Import").disabled).toBe(true);
    expect(t.api.importCsv).not.toHaveBeenCalled();
  });

  it("reads only the start of a large file and estimates its rows", async () => {
    const big = "id,name\n" + Array.from({ length: 200_000 }, (_, i) => `${i},n${i}\n`).join("");
    openDialog("csv", { "/d/big.csv": big });
    await settle();
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".transfer-progress")?.textContent).toMatch(/^about [\d,.]+ rows in file$/);
    expect(mappingChoices()).toEqual(["0", "1", "-1"]);
  });

  it("on a table that cannot roll back says so first, and after a failure says how many rows it kept", async () => {
    const events: unknown[] = [];
    const listen = (ev: Event) => events.push((ev as CustomEvent).detail);
    window.addEventListener("tabulo:table-changed", listen);
    const kept = "2 rows were imported before the failure and stay in the table: its engine (MyISAM) cannot take them back.\n\nLine 4: ERROR 1264 …";
    const t = openDialog(
      "csv",
      { "/d/p.csv": "id\n1\n2\n99999999999\n" },
      { tableInfo: vi.fn(async (): Promise<[string, string][]> => [["engine", "MyISAM"]]), importCsv: vi.fn(async () => Promise.reject(kept)) } as Partial<BackendApi>,
      "mysql",
    );
    await settle();
    expect($(".transfer-note")?.textContent).toBe("The table's engine (MyISAM) cannot roll back: if a row fails, the rows before it stay in the table.");
    click(buttonNamed("Choose file…"));
    await settle();
    click(buttonNamed("Import"));
    await settle();
    expect(t.toast).toHaveBeenCalledWith(kept, true);
    expect(events).toEqual(["people"]);
    window.removeEventListener("tabulo:table-changed", listen);
  });
});

describe("SQL dump import dialog", () => {
  it("previews, runs all statements in one call, and on MySQL starts without a transaction", async () => {
    const body = Array.from({ length: 25 }, (_, i) => `INSERT INTO t VALUES (${i});`).join("\n");
    const t = openDialog("sql", { "/d/x.sql": "/*!40101 SET NAMES utf8mb4 */;\n" + body }, {}, "mysql");
    expect(($("input[type=checkbox]") as HTMLInputElement).checked).toBe(false);
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".dump-preview")?.textContent?.endsWith("-- … and 6 more")).toBe(true);
    click(buttonNamed("Run 26 statements"));
    await settle();
    expect(vi.mocked(t.api.runStatements).mock.calls[0][1][0]).toBe("/*!40101 SET NAMES utf8mb4 */");
    expect(vi.mocked(t.api.runStatements).mock.calls[0][2]).toBe(false);
    expect(t.log).toHaveBeenCalledWith("-- ran 26 statements from /d/x.sql");
    expect(t.toast).toHaveBeenCalledWith("Ran 26 statements");
  });

  it("shows the statements the core reports done while the file runs", async () => {
    installEventReceiver(window);
    let finish: (st: string[]) => void = () => {};
    const t = openDialog("sql", { "/d/x.sql": "SELECT 1;\nSELECT 2;\nSELECT 3;" }, { runStatements: vi.fn(() => new Promise<string[]>((r) => (finish = r))) } as Partial<BackendApi>);
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".transfer-progress")?.textContent).toBe("");
    click(buttonNamed("Run 3 statements"));
    await settle();
    expect($(".transfer-progress")?.textContent).toBe("Running 3 statements…");
    act(() => window.__tabuloShellEvent?.("statements-progress", JSON.stringify({ done: 2, total: 3 })));
    await settle();
    expect($(".transfer-progress")?.textContent).toBe("Running: 2 of 3 statements done…");
    act(() => finish(["SELECT 1", "SELECT 2", "SELECT 3"]));
    await settle();
    expect(t.toast).toHaveBeenCalledWith("Ran 3 statements");
  });

  it("refuses a file for psql, and never keeps another file's statements under a new path", async () => {
    const t = openDialog("sql", { "/d/a.sql": "SELECT 1;", "/d/b.sql": "\\connect x\nSELECT 2;", "/d/gone.sql": undefined as unknown as string });
    expect(($("input[type=checkbox]") as HTMLInputElement).checked).toBe(true);
    click(buttonNamed("Choose file…"));
    await settle();
    expect(buttonNamed("Run 1 statements").disabled).toBe(false);
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".transfer-error")?.textContent).toContain("\\connect");
    expect(buttonNamed("Run 0 statements").disabled).toBe(true);
    click(buttonNamed("Choose file…"));
    await settle();
    expect($(".transfer-path")?.textContent).toBe("/d/gone.sql");
    expect($(".transfer-error")?.textContent).toBe("No such file");
    expect(buttonNamed("Run 0 statements").disabled).toBe(true);
    expect(t.api.runStatements).not.toHaveBeenCalled();
  });
});

describe("export dialog", () => {
  it("shows the rows the core has written of the CSV file", async () => {
    installEventReceiver(window);
    let finish: (n: number) => void = () => {};
    const exportCsv = vi.fn(() => new Promise<number>((r) => (finish = r)));
    const t = openDialog("export", { "/out/people.csv": "" }, { exportCsv } as Partial<BackendApi>);
    click($$(".export-item input")[1]);
    click(buttonNamed("Export..."));
    await settle();
    expect($(".transfer-progress")?.textContent).toBe("Reading people…");
    expect(buttonNamed("Export...").disabled).toBe(true);
    act(() => window.__tabuloShellEvent?.("export-progress", JSON.stringify({ done: 20, total: 50 })));
    await settle();
    expect($(".transfer-progress")?.textContent).toBe("Exporting people: 20 of 50 rows written");
    act(() => finish(50));
    await settle();
    expect(t.toast).toHaveBeenCalledWith("Exported 1 item");
    act(() => window.__tabuloShellEvent?.("export-progress", JSON.stringify({ done: 50, total: 50 })));
    expect($(".transfer-progress")?.textContent).toBe("1 selected");
  });

  it("starts with every table and no view, ticks the schema only when all are chosen, and says what it writes", async () => {
    const t = openDialog("export", { "/out/people.json": "" }, { execute: vi.fn(async () => [{ columns: [{ name: "id", typeName: "int" }], rows: [["1"]], affected: null, elapsedMs: 0 }]), writeTextFile: vi.fn(async () => null) } as Partial<BackendApi>);
    const boxes = () => $$(".export-item input").map((b) => (b as HTMLInputElement).checked);
    expect(boxes()).toEqual([true, true, false]);
    expect(($(".export-schema input") as HTMLInputElement).checked).toBe(false);
    expect($(".transfer-progress")?.textContent).toBe("2 selected");
    expect($(".transfer-note")?.textContent).toBe("One file per table, in a folder you choose.");
    click($(".export-schema input")!);
    expect(boxes()).toEqual([true, true, true]);
    click($(".export-schema input")!);
    expect(buttonNamed("Export...").disabled).toBe(true);
    click($$(".export-item input")[0]);
    click(buttonNamed("JSON"));
    expect($(".export-fields")?.textContent).toBe("Export data as JSON.");
    click(buttonNamed("Export..."));
    await settle();
    expect(vi.mocked(t.api.pickPath).mock.calls[0]).toEqual(["save", { defaultName: "people.json", filterName: "JSON", extensions: ["json"] }]);
    expect(t.log).toHaveBeenCalledWith('SELECT * FROM "app"."people"');
    expect(t.toast).toHaveBeenCalledWith("Exported 1 item");
    expect(t.onClose).toHaveBeenCalled();
  });
});
