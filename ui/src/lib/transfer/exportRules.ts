// What the export dialog writes: file names, the order of the chosen items, the JSON and SQL file texts, and
// the export itself as a sequence of commands (pick a place, read each item, write each file). Pure apart
// from the command client handed in, so the whole sequence runs in tests against a recording fake.
//
//   DELIMITER_CHOICES                       the four CSV delimiters offered (shared with the CSV import)
//   safeFileName(name), joinFolder(folder, file)
//   exportItems(objects), initialChosen(objects, preselect), chosenInOrder(items, chosen)
//   defaultFileName(format, chosen, schema)
//   jsonExportText(items), commentText(name), sqlExportText(schema, time, blocks), dataInserts(...)
//   readingText(name, i, n, rowsRead), writtenText(name, done, total, i, n), writingText(tables, rows)
//   runExport(request, api, progress)       → "done" | "cancelled" (throws on the first failure)

import { quoteIdent, toJson, toSqlInsert, type CsvOptions } from "../formats/rowFormats";
import { dialectOf } from "../sql/dialect";
import type { QueryResult, SchemaObjects, SqlExportParts, TableStructure } from "../types";

export const DELIMITER_CHOICES: readonly { value: string; label: string }[] = [
  { value: ",", label: "Comma ," },
  { value: ";", label: "Semicolon ;" },
  { value: "\t", label: "Tab" },
  { value: "|", label: "Pipe |" },
];

export type ExportFormat = "csv" | "json" | "sql";

const UNSAFE_FILE_CHARS = /[\\/:*?"<>|\u0000-\u001f]/g;

/** A name made fit to be a file name on every desktop: unsafe characters become "_". */
export function safeFileName(name: string): string {
  const out = name.replace(UNSAFE_FILE_CHARS, "_").replace(/^\.+/, "_");
  return out === "" ? "table" : out;
}

/** A file inside a folder, with the folder's own kind of separator. */
export function joinFolder(folder: string, file: string): string {
  const base = folder.replace(/[\\/]+$/, "");
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return base + sep + file;
}

export interface ExportItem {
  name: string;
  isView: boolean;
}

/** What can be chosen: the tables, then the views. */
export function exportItems(objects: Pick<SchemaObjects, "tables" | "views">): ExportItem[] {
  return [...objects.tables.map((name) => ({ name, isView: false })), ...objects.views.map((name) => ({ name, isView: true }))];
}

/** The preselected names, or every table (no view) when none are named. */
export function initialChosen(objects: Pick<SchemaObjects, "tables">, preselect: readonly string[]): Set<string> {
  return new Set(preselect.length > 0 ? preselect : objects.tables);
}

/** The chosen items in list order, whatever the order of choosing. */
export function chosenInOrder(items: readonly ExportItem[], chosen: ReadonlySet<string>): ExportItem[] {
  return items.filter((it) => chosen.has(it.name));
}

/** The name the save dialog proposes for a JSON or SQL file. */
export function defaultFileName(format: "json" | "sql", chosen: readonly ExportItem[], schema: string): string {
  return safeFileName(chosen.length === 1 ? chosen[0].name : schema) + "." + format;
}

export interface ItemData {
  name: string;
  result: Pick<QueryResult, "columns" | "rows">;
}

/** One item: its list of row objects; several: an object keyed by item name in item order. */
export function jsonExportText(items: readonly ItemData[]): string {
  if (items.length === 1) return toJson(items[0].result.columns, items[0].result.rows);
  // No prototype, so that an item named "__proto__" is an ordinary key.
  const whole: Record<string, unknown> = Object.create(null);
  for (const it of items) whole[it.name] = JSON.parse(toJson(it.result.columns, it.result.rows));
  return JSON.stringify(whole, null, 2);
}

/**
 * A name as it may stand in a "--" comment line: every run of line breaks (and any other character that ends
 * a comment line for one of the servers) becomes one blank, so nothing of the name can become a statement.
 */
export function commentText(name: string): string {
  return name.replace(/[\r\n\v\f\u0085\u2028\u2029]+/g, " ");
}

export type SqlBlock =
  | { kind: "structure"; name: string; ddl: string }
  | { kind: "data"; name: string; inserts: string }
  | { kind: "view"; name: string; ddl: string }
  | { kind: "statements"; title: string; statements: readonly string[] };

function blockText(b: SqlBlock): string {
  switch (b.kind) {
    case "structure":
      return `\n-- Structure: ${commentText(b.name)}\n${b.ddl}`;
    case "data":
      return `\n-- Data: ${commentText(b.name)}\n${b.inserts}`;
    case "view":
      return `\n-- View: ${commentText(b.name)}\n${b.ddl}`;
    case "statements":
      return `\n-- ${b.title}\n${b.statements.join("\n")}`;
  }
}

/** The SQL export file: the heading line, then each block after an empty line, with a final line break. */
export function sqlExportText(schema: string, time: Date, blocks: readonly SqlBlock[]): string {
  const parts = [`-- Tabulo SQL export of ${commentText(schema)} — ${time.toISOString()}`];
  for (const b of blocks) parts.push(blockText(b));
  return parts.join("\n") + "\n";
}

/** The statements of a block, or no block at all when there are none. */
const statementsBlock = (title: string, statements: readonly string[]): SqlBlock[] =>
  statements.length > 0 ? [{ kind: "statements", title, statements }] : [];

/**
 * The rows of a table as the SQL file's INSERTs: generated columns left out (the server computes them), and
 * binary columns known by the table's own column types, so their "0x…" values are written as bytes.
 */
export function dataInserts(
  driver: string,
  table: string,
  result: Pick<QueryResult, "columns" | "rows">,
  structure: Pick<TableStructure, "columns"> | null,
  skip: readonly string[],
): string {
  const types = new Map(structure?.columns.map((c) => [c.name, c.dataType]) ?? []);
  const keep = result.columns.flatMap((c, i) => (skip.includes(c.name) ? [] : [i]));
  const columns = keep.map((i) => ({ name: result.columns[i].name, typeName: types.get(result.columns[i].name) ?? "" }));
  const rows = result.rows.map((row) => keep.map((i) => row[i] ?? null));
  return toSqlInsert(driver, table, columns, rows);
}

export interface ExportOptions {
  csv: Required<CsvOptions>;
  structure: boolean;
  data: boolean;
}

export interface ExportRequest {
  sessionId: string;
  driver: string;
  schema: string;
  format: ExportFormat;
  /** in list order */
  items: readonly ExportItem[];
  options: ExportOptions;
  now?: () => Date;
  /** Writes a statement the export sends to the console. */
  log: (sql: string) => void;
}

export interface ExportApi {
  execute: (sessionId: string, sql: string) => Promise<QueryResult[]>;
  tableDdl: (sessionId: string, schema: string, table: string) => Promise<string>;
  tableStructure: (sessionId: string, schema: string, table: string) => Promise<TableStructure>;
  /** What the file needs besides each table's DDL and rows to load into an empty database. */
  sqlExportParts: (sessionId: string, schema: string, tables: string[], views: string[]) => Promise<SqlExportParts>;
  pickPath: (mode: "open" | "save" | "folder", options?: { defaultName?: string; filterName?: string; extensions?: string[] }) => Promise<string | null>;
  writeTextFile: (path: string, contents: string) => Promise<null>;
  /** The core reads the SELECT and writes its CSV file itself, byte for byte as `toCsv` would. */
  exportCsv: (sessionId: string, sql: string, path: string, options: Required<CsvOptions>) => Promise<number>;
  /** Listens to the rows the core has written of the CSV file under way; returns the unlisten. */
  onCsvRows?: (listener: (done: number, total: number) => void) => () => void;
}

const count = (n: number) => n.toLocaleString();
const ofTables = (index: number, tables: number) => (tables > 1 ? ` (table ${index} of ${tables})` : "");

/** The text while item `index` of `tables` is read; with several, the rows read so far as well. */
export function readingText(name: string, index: number, tables: number, rowsRead = 0): string {
  if (tables <= 1) return `Reading ${name}…`;
  const rows = rowsRead === 1 ? "1 row" : `${count(rowsRead)} rows`;
  return `Reading ${name}… (table ${index} of ${tables}${rowsRead > 0 ? `, ${rows} read so far` : ""})`;
}

/** The text while the core writes the CSV file of item `index` of `tables`. */
export const writtenText = (name: string, done: number, total: number, index: number, tables: number) =>
  `Exporting ${name}: ${count(done)} of ${count(total)} rows written${ofTables(index, tables)}`;

/** The text while a JSON or SQL file of everything read is written. */
export const writingText = (tables: number, rows: number) =>
  `Writing ${tables === 1 ? "1 table" : `${count(tables)} tables`}, ${rows === 1 ? "1 row" : `${count(rows)} rows`}…`;

/** The SELECT that reads one item whole. */
export const readItemSql = (driver: string, schema: string, item: string) =>
  `SELECT * FROM ${quoteIdent(driver, schema)}.${quoteIdent(driver, item)}`;

/**
 * Runs one export. `progress` receives the text to show while it works. A cancelled file or folder dialog
 * ends it quietly; the first failing step throws, and files written before it stay.
 */
export async function runExport(req: ExportRequest, api: ExportApi, progress: (text: string) => void): Promise<"done" | "cancelled"> {
  const { items, format, options } = req;
  if (items.length === 0) return "cancelled";
  const n = items.length;
  let rowsRead = 0;
  const read = async (item: ExportItem, index: number) => {
    progress(readingText(item.name, index, n, rowsRead));
    const sql = readItemSql(req.driver, req.schema, item.name);
    req.log(sql);
    const results = await api.execute(req.sessionId, sql);
    const result = results[0] ?? { columns: [], rows: [] };
    rowsRead += result.rows.length;
    return result;
  };
  // CSV files are written by the core from the rows it read, so a large table never crosses into the page.
  // The core reports the rows it has written once it has read them.
  const writeCsv = async (item: ExportItem, path: string, index: number) => {
    progress(readingText(item.name, index, n));
    const sql = readItemSql(req.driver, req.schema, item.name);
    req.log(sql);
    const unlisten = api.onCsvRows?.((done, total) => progress(writtenText(item.name, done, total, index, n)));
    try {
      await api.exportCsv(req.sessionId, sql, path, options.csv);
    } finally {
      unlisten?.();
    }
  };
  if (format === "csv") {
    if (items.length === 1) {
      const path = await api.pickPath("save", { defaultName: safeFileName(items[0].name) + ".csv", filterName: "CSV", extensions: ["csv"] });
      if (path === null) return "cancelled";
      await writeCsv(items[0], path, 1);
      return "done";
    }
    const folder = await api.pickPath("folder");
    if (folder === null) return "cancelled";
    for (const [i, item] of items.entries()) await writeCsv(item, joinFolder(folder, safeFileName(item.name) + ".csv"), i + 1);
    return "done";
  }
  const path = await api.pickPath("save", {
    defaultName: defaultFileName(format, items, req.schema),
    filterName: format === "json" ? "JSON" : "SQL",
    extensions: [format],
  });
  if (path === null) return "cancelled";
  if (format === "json") {
    const data: ItemData[] = [];
    for (const [i, item] of items.entries()) data.push({ name: item.name, result: await read(item, i + 1) });
    progress(writingText(n, rowsRead));
    await api.writeTextFile(path, jsonExportText(data));
    return "done";
  }
  const time = (req.now ?? (() => new Date()))();
  const blocks: SqlBlock[] = [];
  if (options.structure || options.data) {
    // Loaded into an empty database the file must come in an order that works: sequences before the tables
    // that use them, the tables' rows before the keys that tie them (MySQL: checks off meanwhile), and the
    // views, as views without rows, after everything they read.
    progress("Reading sequences, keys and views…");
    const tables = items.filter((i) => !i.isView).map((i) => i.name);
    const views = items.filter((i) => i.isView).map((i) => i.name);
    const parts = await api.sqlExportParts(req.sessionId, req.schema, tables, views);
    const partsOf = new Map(parts.tables.map((t) => [t.name, t]));
    const { binaryColumns } = dialectOf(req.driver);
    blocks.push(...statementsBlock("Foreign key checks off while the file loads", parts.checksOff));
    if (options.structure) blocks.push(...statementsBlock("Sequences", parts.sequences));
    for (const [i, item] of items.entries()) {
      if (item.isView) continue;
      if (options.structure) {
        progress(`Reading structure of ${item.name}…${ofTables(i + 1, n)}`);
        blocks.push({ kind: "structure", name: item.name, ddl: await api.tableDdl(req.sessionId, req.schema, item.name) });
      }
      if (options.data) {
        const r = await read(item, i + 1);
        if (r.rows.length > 0) {
          const table = partsOf.get(item.name);
          // The column types only tell binary columns apart, which only a dialect with them needs.
          const structure = binaryColumns ? await api.tableStructure(req.sessionId, req.schema, item.name) : null;
          const inserts = dataInserts(req.driver, item.name, r, structure, table?.skipColumns ?? []);
          blocks.push({ kind: "data", name: item.name, inserts: [...(table?.beforeRows ?? []), inserts, ...(table?.afterRows ?? [])].join("\n") });
        }
      }
    }
    if (options.data) blocks.push(...statementsBlock("Sequence values", parts.sequenceValues));
    if (options.structure) {
      blocks.push(...statementsBlock("Keys and checks, once every row is in", parts.constraints));
      for (const v of parts.views) blocks.push({ kind: "view", name: v.name, ddl: v.ddl });
    }
    blocks.push(...statementsBlock("Foreign key checks on again", parts.checksOn));
  }
  progress(writingText(n, rowsRead));
  await api.writeTextFile(path, sqlExportText(req.schema, time, blocks));
  return "done";
}

export const exportedNotice = (n: number) => (n === 1 ? "Exported 1 item" : `Exported ${n} items`);
