import { describe, expect, it } from "vitest";
import { quoteLiteral, toCsv } from "../formats/rowFormats";
import { splitStatements } from "../sql/statements";
import { columnInfo } from "../testing/structure";
import { autoMapping, dataRows, fileColumns, importFailedNotice, mappedColumns, previewOf, rollsBack, rowsInFileText } from "./csvImport";
import { dumpPreview, dumpStatements } from "./dumpImport";
import {
  chosenInOrder,
  commentText,
  defaultFileName,
  exportItems,
  initialChosen,
  joinFolder,
  jsonExportText,
  runExport,
  safeFileName,
  sqlExportText,
  type ExportApi,
  type ExportOptions,
} from "./exportRules";

describe("export file names", () => {
  it.each([
    ["a/b:c", "a_b_c"],
    ["..", "_"],
    ["...x", "_x"],
    ["", "table"],
    ['q"<>|?*\\', "q_______"],
    ["tab\there\nline\u0000", "tab_here_line_"],
    ["plain.name", "plain.name"],
  ])("%j → %j", (name, out) => expect(safeFileName(name)).toBe(out));

  it.each([
    ["C:\\out", "C:\\out\\t1.csv"],
    ["C:\\out\\\\", "C:\\out\\t1.csv"],
    ["/home/u/out", "/home/u/out/t1.csv"],
    ["/home/u/out//", "/home/u/out/t1.csv"],
    ["C:/mixed\\dir", "C:/mixed\\dir/t1.csv"],
  ])("folder %j", (folder, out) => expect(joinFolder(folder, "t1.csv")).toBe(out));
});

describe("export choice", () => {
  const objects = { tables: ["t1", "t2"], views: ["v1"] };
  it("chooses every table and no view with nothing preselected, and keeps list order", () => {
    const items = exportItems(objects);
    expect([...initialChosen(objects, [])]).toEqual(["t1", "t2"]);
    expect(chosenInOrder(items, new Set(["v1", "t2", "t1"])).map((i) => i.name)).toEqual(["t1", "t2", "v1"]);
    expect(defaultFileName("sql", chosenInOrder(items, new Set(["t2"])), "public")).toBe("t2.sql");
    expect(defaultFileName("json", items, "my/schema")).toBe("my_schema.json");
  });
});

describe("export texts", () => {
  it("JSON: a list for one item, an object keyed by name for several, values as text or null", () => {
    const a = { name: "a", result: { columns: [{ name: "id", typeName: "int" }], rows: [["1"], [null]] } };
    const b = { name: "__proto__", result: { columns: [{ name: "x", typeName: "text" }], rows: [] } };
    expect(jsonExportText([a])).toBe('[\n  {\n    "id": "1"\n  },\n  {\n    "id": null\n  }\n]');
    const both = jsonExportText([a, b]);
    expect(both.endsWith("\n")).toBe(false);
    expect(Object.keys(JSON.parse(both))).toEqual(["a", "__proto__"]);
    expect(JSON.parse(both).a).toEqual([{ id: "1" }, { id: null }]);
  });

  it("SQL: a name or schema with line breaks never leaves its comment line", () => {
    const hostile = "x\r\n\nDROP TABLE users; --";
    const text = sqlExportText(hostile, new Date(Date.UTC(2025, 0, 31, 9, 30)), [
      { kind: "structure", name: "t\nDROP TABLE t", ddl: "CREATE TABLE t (id int);" },
      { kind: "data", name: "it's\u2028\"q\"", inserts: "INSERT INTO t VALUES (1);" },
    ]);
    expect(text).toBe(
      "-- Tabulo SQL export of x DROP TABLE users; -- — 2025-01-31T09:30:00.000Z\n" +
        "\n-- Structure: t DROP TABLE t\nCREATE TABLE t (id int);\n" +
        "\n-- Data: it's \"q\"\nINSERT INTO t VALUES (1);\n",
    );
    // What a server would run of the file: the two statements of the blocks, nothing from the names.
    for (const driver of ["postgres", "mysql"] as const) {
      expect(splitStatements(text, driver).map((s) => s.text.replace(/^(--[^\n]*\n|\n)*/, ""))).toEqual([
        "CREATE TABLE t (id int)",
        "INSERT INTO t VALUES (1)",
      ]);
    }
    expect(commentText("a\u0085b\u000bc")).toBe("a b c");
    expect(sqlExportText("s", new Date(0), [])).toBe("-- Tabulo SQL export of s — 1970-01-01T00:00:00.000Z\n");
  });
});

function fakeApi(paths: (string | null)[], fail: string | null = null) {
  const calls: string[] = [];
  const files: Record<string, string> = {};
  const data: Record<string, { columns: { name: string; typeName: string }[]; rows: (string | null)[][] }> = {
    t1: { columns: [{ name: "id", typeName: "int" }], rows: [["1"]] },
    t2: { columns: [{ name: "id", typeName: "int" }], rows: [] },
    t3: { columns: [{ name: "id", typeName: "int" }], rows: [["3"]] },
    v1: { columns: [{ name: "n", typeName: "text" }], rows: [["=1+1"]] },
    // a MySQL result names BLOB and TEXT columns alike "BLOB"; the structure tells them apart
    bin: {
      columns: [
        { name: "id", typeName: "LONG" },
        { name: "data", typeName: "BLOB" },
        { name: "note", typeName: "BLOB" },
        { name: "total", typeName: "LONG" },
      ],
      rows: [
        ["1", "0x00FF0A27", "0x41", "9"],
        ["2", null, "it's", "9"],
      ],
    },
  };
  const types: Record<string, [string, string][]> = {
    bin: [
      ["id", "int(11)"],
      ["data", "longblob"],
      ["note", "text"],
      ["total", "int(11)"],
    ],
  };
  const api: ExportApi = {
    pickPath: async (mode, opts) => {
      calls.push(`pick ${mode} ${opts?.defaultName ?? ""}`);
      return paths.shift() ?? null;
    },
    execute: async (_s, sql) => {
      calls.push(sql);
      const name = /\.["`](\w+)["`]$/.exec(sql)?.[1] ?? "";
      if (name === fail) throw new Error("relation does not exist");
      return [{ ...data[name], affected: null, elapsedMs: 0 }];
    },
    tableDdl: async (_s, _schema, table) => {
      calls.push(`ddl ${table}`);
      return `CREATE TABLE ${table} (id int);`;
    },
    tableStructure: async (_s, _schema, table) => ({
      columns: (types[table] ?? [["id", "integer"]]).map(([name, dataType], i) => columnInfo(name, { position: i + 1, dataType })),
      indexes: [],
      primaryKey: [],
    }),
    sqlExportParts: async (_s, schema, tables, views) => {
      calls.push(`parts ${schema} ${tables.join(",")} | ${views.join(",")}`);
      return {
        checksOff: ["SET FOREIGN_KEY_CHECKS = 0;"],
        sequences: ["CREATE SEQUENCE s1;"],
        tables: tables.map((name) => ({
          name,
          skipColumns: name === "bin" ? ["total"] : [],
          beforeRows: name === "t1" ? ["ALTER TABLE t1 ALTER COLUMN id SET GENERATED BY DEFAULT;"] : [],
          afterRows: name === "t1" ? ["ALTER TABLE t1 ALTER COLUMN id SET GENERATED ALWAYS;"] : [],
        })),
        sequenceValues: ["SELECT setval('s1', 7, true);"],
        constraints: ["ALTER TABLE t2 ADD CONSTRAINT k FOREIGN KEY (id) REFERENCES t1 (id);"],
        views: views.map((v) => ({ name: v, ddl: `CREATE VIEW ${v} AS SELECT 1;` })),
        checksOn: ["SET FOREIGN_KEY_CHECKS = 1;"],
      };
    },
    writeTextFile: async (path, text) => {
      calls.push(`write ${path}`);
      files[path] = text;
      return null;
    },
    // The core's CSV writer, as the page's: see csvCases.test.ts for the two kept equal.
    exportCsv: async (s, sql, path, options) => {
      const [r] = await api.execute(s, sql);
      calls.push(`write ${path}`);
      files[path] = toCsv(r.columns, r.rows, options);
      return r.rows.length;
    },
  };
  return { api, calls, files };
}

const OPTIONS: ExportOptions = {
  csv: { delimiter: ",", header: true, nullAsEmpty: true, lineBreakToSpace: false, escapeFormulas: true },
  structure: true,
  data: true,
};

describe("export run", () => {
  const items = exportItems({ tables: ["t1", "t2", "t3"], views: ["v1"] });
  const base = { sessionId: "s", driver: "postgres", schema: "public", options: OPTIONS, log: () => {}, now: () => new Date(0) };

  it("CSV of several items writes one file per item into the folder; a failure stops there and keeps what was written", async () => {
    const f = fakeApi(["C:\\out"], "t3");
    const progress: string[] = [];
    await expect(runExport({ ...base, format: "csv", items }, f.api, (p) => progress.push(p))).rejects.toThrow("relation does not exist");
    expect(Object.keys(f.files)).toEqual(["C:\\out\\t1.csv", "C:\\out\\t2.csv"]);
    expect(f.files["C:\\out\\t2.csv"]).toBe("id\n");
    expect(progress).toEqual(["Reading t1… (table 1 of 4)", "Reading t2… (table 2 of 4)", "Reading t3… (table 3 of 4)"]);
  });

  it("shows the rows the core has written of each CSV file, and stops listening after each file", async () => {
    const f = fakeApi(["/out"]);
    const listeners: ((done: number, total: number) => void)[] = [];
    const writeCsv = f.api.exportCsv;
    f.api.onCsvRows = (l) => {
      listeners.push(l);
      return () => listeners.splice(listeners.indexOf(l), 1);
    };
    f.api.exportCsv = async (...args) => {
      for (const l of [...listeners]) l(1, 2);
      for (const l of [...listeners]) l(2, 2);
      return writeCsv(...args);
    };
    const progress: string[] = [];
    await runExport({ ...base, format: "csv", items: items.slice(0, 2) }, f.api, (p) => progress.push(p));
    expect(progress).toEqual([
      "Reading t1… (table 1 of 2)",
      "Exporting t1: 1 of 2 rows written (table 1 of 2)",
      "Exporting t1: 2 of 2 rows written (table 1 of 2)",
      "Reading t2… (table 2 of 2)",
      "Exporting t2: 1 of 2 rows written (table 2 of 2)",
      "Exporting t2: 2 of 2 rows written (table 2 of 2)",
    ]);
    expect(listeners).toEqual([]);
    const one: string[] = [];
    await runExport({ ...base, format: "csv", items: items.slice(0, 1) }, { ...fakeApi(["/out/t1.csv"]).api, onCsvRows: f.api.onCsvRows, exportCsv: f.api.exportCsv }, (p) => one.push(p));
    expect(one).toEqual(["Reading t1…", "Exporting t1: 1 of 2 rows written", "Exporting t1: 2 of 2 rows written"]);
  });

  it.each([
    [
      "json",
      ["Reading t1… (table 1 of 3)", "Reading t2… (table 2 of 3, 1 row read so far)", "Reading v1… (table 3 of 3, 1 row read so far)", "Writing 3 tables, 2 rows…"],
    ],
    [
      "sql",
      [
        "Reading sequences, keys and views…",
        "Reading structure of t1… (table 1 of 3)",
        "Reading t1… (table 1 of 3)",
        "Reading structure of t2… (table 2 of 3)",
        "Reading t2… (table 2 of 3, 1 row read so far)",
        "Writing 3 tables, 1 row…",
      ],
    ],
  ] as const)("%s of several items shows the table and the rows read", async (format, shown) => {
    const f = fakeApi(["/tmp/x"]);
    const progress: string[] = [];
    await runExport({ ...base, format, items: items.filter((i) => i.name !== "t3") }, f.api, (p) => progress.push(p));
    expect(progress).toEqual(shown);
  });

  it("a cancelled dialog ends the export before anything is read", async () => {
    const f = fakeApi([null]);
    expect(await runExport({ ...base, format: "sql", items }, f.api, () => {})).toBe("cancelled");
    expect(f.calls).toEqual(["pick save public.sql"]);
  });

  it("SQL: loads into an empty database: sequences first, keys after every row, views as views after the tables", async () => {
    const f = fakeApi(["/tmp/x.sql"]);
    await runExport({ ...base, format: "sql", items: items.filter((i) => i.name !== "t3") }, f.api, () => {});
    expect(f.files["/tmp/x.sql"]).toBe(
      "-- Tabulo SQL export of public — 1970-01-01T00:00:00.000Z\n" +
        "\n-- Foreign key checks off while the file loads\nSET FOREIGN_KEY_CHECKS = 0;\n" +
        "\n-- Sequences\nCREATE SEQUENCE s1;\n" +
        "\n-- Structure: t1\nCREATE TABLE t1 (id int);\n" +
        '\n-- Data: t1\nALTER TABLE t1 ALTER COLUMN id SET GENERATED BY DEFAULT;\nINSERT INTO "t1" ("id") VALUES (E\'1\');\nALTER TABLE t1 ALTER COLUMN id SET GENERATED ALWAYS;\n' +
        "\n-- Structure: t2\nCREATE TABLE t2 (id int);\n" +
        "\n-- Sequence values\nSELECT setval('s1', 7, true);\n" +
        "\n-- Keys and checks, once every row is in\nALTER TABLE t2 ADD CONSTRAINT k FOREIGN KEY (id) REFERENCES t1 (id);\n" +
        "\n-- View: v1\nCREATE VIEW v1 AS SELECT 1;\n" +
        "\n-- Foreign key checks on again\nSET FOREIGN_KEY_CHECKS = 1;\n",
    );
    // The view's rows are never read.
    expect(f.calls.filter((c) => c.startsWith("SELECT") || c.startsWith("parts"))).toEqual([
      "parts public t1,t2 | v1",
      'SELECT * FROM "public"."t1"',
      'SELECT * FROM "public"."t2"',
    ]);
  });

  it("SQL: data only keeps the checks and the sequence values; neither structure nor data writes the heading alone", async () => {
    const f = fakeApi(["/tmp/d.sql", "/tmp/e.sql"]);
    const chosen = items.filter((i) => i.name === "t1" || i.name === "v1");
    await runExport({ ...base, format: "sql", items: chosen, options: { ...OPTIONS, structure: false } }, f.api, () => {});
    expect(f.files["/tmp/d.sql"]).toBe(
      "-- Tabulo SQL export of public — 1970-01-01T00:00:00.000Z\n" +
        "\n-- Foreign key checks off while the file loads\nSET FOREIGN_KEY_CHECKS = 0;\n" +
        '\n-- Data: t1\nALTER TABLE t1 ALTER COLUMN id SET GENERATED BY DEFAULT;\nINSERT INTO "t1" ("id") VALUES (E\'1\');\nALTER TABLE t1 ALTER COLUMN id SET GENERATED ALWAYS;\n' +
        "\n-- Sequence values\nSELECT setval('s1', 7, true);\n" +
        "\n-- Foreign key checks on again\nSET FOREIGN_KEY_CHECKS = 1;\n",
    );
    await runExport({ ...base, format: "sql", items: chosen, options: { ...OPTIONS, structure: false, data: false } }, f.api, () => {});
    expect(f.files["/tmp/e.sql"]).toBe("-- Tabulo SQL export of public — 1970-01-01T00:00:00.000Z\n");
  });

  it("SQL on MySQL: binary columns, known by the table's own types, are written as bytes; generated columns are left out", async () => {
    const f = fakeApi(["/tmp/b.sql"]);
    await runExport({ ...base, driver: "mysql", schema: "db", format: "sql", items: [{ name: "bin", isView: false }], options: { ...OPTIONS, structure: false } }, f.api, () => {});
    const text = f.files["/tmp/b.sql"];
    const q = (v: string) => quoteLiteral("mysql", v);
    expect(text).toContain(`INSERT INTO \`bin\` (\`id\`, \`data\`, \`note\`) VALUES (${q("1")}, X'00FF0A27', ${q("0x41")});`);
    expect(text).toContain(`INSERT INTO \`bin\` (\`id\`, \`data\`, \`note\`) VALUES (${q("2")}, NULL, ${q("it's")});`);
  });

  it("CSV of one item goes to the picked file with the CSV options", async () => {
    const f = fakeApi(["/tmp/v.csv"]);
    await runExport({ ...base, format: "csv", items: items.filter((i) => i.name === "v1") }, f.api, () => {});
    expect(f.calls[0]).toBe("pick save v1.csv");
    expect(f.files["/tmp/v.csv"]).toBe("n\n'=1+1\n");
  });
});

describe("CSV import preview", () => {
  const whole = (text: string) => ({ text, complete: true, size: new TextEncoder().encode(text).length });
  it("maps by name, case-insensitively, and leaves other columns unmapped", () => {
    const { rows } = previewOf(whole("id;name;email\n1;Ann;a@x\n2;Bob;\n"), ";", true);
    const cols = fileColumns(rows, true);
    expect(cols).toEqual(["id", "name", "email"]);
    const mapping = autoMapping(["id", "Name", "created"], cols, true);
    expect(mapping).toEqual({ id: 0, Name: 1 });
    expect(mappedColumns(["id", "Name", "created"], mapping)).toEqual([["id", 0], ["Name", 1]]);
    expect(dataRows(rows, true)).toEqual([
      ["1", "Ann", "a@x"],
      ["2", "Bob", ""],
    ]);
  });

  it("maps by position with the header off and trims names", () => {
    const { rows } = previewOf(whole(" ID ,x\n1,\n"), ",", false);
    expect(autoMapping(["id", "b", "c"], fileColumns(rows, false), false)).toEqual({ id: 0, b: 1 });
    expect(autoMapping(["id", "b"], fileColumns(rows, true), true)).toEqual({ id: 0 });
    expect(fileColumns(rows, false)).toEqual(["column 1", "column 2"]);
    expect(previewOf(whole(""), ",", true)).toMatchObject({ rows: [], rowsInFile: 0, error: null });
  });

  it("finds a short row, an extra field or an open quote in what it reads, naming the line", () => {
    expect(previewOf(whole("id,name\n1,Ann\n2\n"), ",", true).error).toBe("Line 3 has 1 field, but line 1 has 2.");
    expect(previewOf(whole("id,name\n1,Ann,x\n"), ",", true).error).toBe("Line 2 has 3 fields, but line 1 has 2.");
    expect(previewOf(whole('id,name\n1,"Ann\n2,Bob\n'), ",", true).error).toBe("Line 2 opens a quoted field that is never closed.");
  });

  it("reads the start of a large file up to its last whole line and estimates its rows", () => {
    // 1 header line and 9 whole rows of 10 bytes in the first 100 bytes of a 1,000,000-byte file
    const text = "id,name\n" + Array.from({ length: 9 }, (_, i) => `${i},name${i}\n`).join("") + '1000,"cut off';
    const p = previewOf({ text, complete: false, size: 1_000_000 }, ",", true);
    expect(p.error).toBeNull();
    expect(p.rows.length).toBe(10);
    expect(p.rowsInFile).toBe(Math.round((9 * 1_000_000) / (text.lastIndexOf("\n") + 1)));
    expect(rowsInFileText(p.rowsInFile, p.complete)).toMatch(/^about [\d,.]+ rows in file$/);
    expect(rowsInFileText(3)).toBe("3 rows in file");
    expect(rowsInFileText(0)).toBe("");
  });

  it("never says nothing was imported after a table without transactions kept rows", () => {
    expect(importFailedNotice("ERROR 1062 …")).toBe("Nothing was imported (the import runs in one transaction):\nERROR 1062 …");
    expect(importFailedNotice("ERROR 1062 …", false)).toBe("Nothing was imported:\nERROR 1062 …");
    const kept = "2 rows were imported before the failure and stay in the table: its engine (MyISAM) cannot take them back.\n\nLine 4: …";
    expect(importFailedNotice(kept, false)).toBe(kept);
    expect(importFailedNotice("1 row was imported before the failure and stays in the table: …", false)).toMatch(/^1 row was/);
    expect([null, "NULL", "InnoDB", "innodb"].every(rollsBack)).toBe(true);
    expect(["MyISAM", "Aria", "MEMORY", "CSV"].some(rollsBack)).toBe(false);
  });
});

describe("SQL dump reading", () => {
  it.each<[string, "postgres" | "mysql", string]>([
    ["\\connect other\nCREATE TABLE t (id int);", "postgres", "line 1 holds the command \\connect, which only psql understands"],
    ["SELECT 1;\n  \\i other.sql\n", "postgres", "line 2 holds the command \\i"],
    ["CREATE TABLE t (id int);\nCOPY public.t (id) FROM stdin;\n1\n\\.\n", "postgres", "line 2 holds COPY … FROM stdin"],
    ["DROP TABLE IF EXISTS t;\nDELIMITER ;;\nCREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW BEGIN SET @a=1; END ;;\nDELIMITER ;\n", "mysql", "line 2 holds DELIMITER, which only the mysql client understands"],
    ["SELECT 1;\n\\! touch /tmp/pwned\n", "mysql", "line 2 holds the command \\!, which only the mysql client understands"],
  ])("refuses %j", (text, driver, why) => {
    const r = dumpStatements(text, driver);
    expect("refused" in r && r.refused).toContain(why);
    expect("refused" in r && r.refused).toContain("Restore database…");
  });

  it.each<[string, "postgres" | "mysql", string[]]>([
    // MySQL's executable comments are statements of their own.
    ["/*!40101 SET NAMES utf8mb4 */;\n/*!40014 SET @OLD=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\nINSERT INTO t VALUES ('a\\'b;');\n", "mysql", ["/*!40101 SET NAMES utf8mb4 */", "/*!40014 SET @OLD=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */", "INSERT INTO t VALUES ('a\\'b;')"]],
    // psql's guard lines carry no SQL; backslashes inside strings and COPY to a file are plain SQL.
    ["\\restrict AbC123\n\nSET x = 1;\nINSERT INTO t VALUES (E'\\n\\\\connect', '\n\\connect');\nCOPY t FROM '/tmp/f';\n\\unrestrict AbC123\n", "postgres", ["SET x = 1", "INSERT INTO t VALUES (E'\\n\\\\connect', '\n\\connect')", "COPY t FROM '/tmp/f'"]],
    ["\ufeffCREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;\n-- only a comment;\n", "postgres", ["CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql"]],
  ])("keeps the statements of %j", (text, driver, statements) => {
    expect(dumpStatements(text, driver)).toEqual({ statements });
  });

  it("previews 20 statements and counts the rest", () => {
    const st = Array.from({ length: 25 }, (_, i) => `SELECT ${i + 1}`);
    const p = dumpPreview(st);
    expect(p.startsWith("SELECT 1;\n\nSELECT 2;")).toBe(true);
    expect(p.endsWith("SELECT 20;\n\n-- … and 5 more")).toBe(true);
    expect(dumpPreview(st.slice(0, 2))).toBe("SELECT 1;\n\nSELECT 2;");
  });
});
