// The CSV import's rules. The core reads and imports the file itself (import_csv: all rows or none, by the
// same reader rules as readDelimited); the dialog reads only the start of the file to show its columns, a
// sample row and how many rows there are, and sends the mapping and the options.
//
//   SAMPLE_BYTES, previewText(sample), previewOf(sample, delimiter)
//   fileColumns(rows, header), dataRows(rows, header)
//   autoMapping(tableColumns, fileCols, header) → Record<column, file column index>
//   mappedColumns(...), mappedIndex(...), withChoice(...)
//   canImport(...), rowsInFileText(...), importProgressText(...), importFailedNotice(...), keepsRowsNote(...)

import { readDelimited, type DelimitedFile } from "../formats/rowFormats";
import { SAVED_IN_TRANSACTION } from "../workspace/transaction";

/** How much of a file the dialog reads to show it; a smaller file is read whole. */
export const SAMPLE_BYTES = 1 << 20;

/** The start of a file as read_text_sample gives it. */
export interface TextSample {
  text: string;
  /** The text is the whole file. */
  complete: boolean;
  /** The file's size in bytes. */
  size: number;
}

/** The part of a sample that holds whole lines: a longer file's sample ends after its last line break. */
export function previewText(sample: TextSample): string {
  if (sample.complete) return sample.text;
  const end = Math.max(sample.text.lastIndexOf("\n"), sample.text.lastIndexOf("\r"));
  return end < 0 ? "" : sample.text.slice(0, end + 1);
}

export interface FilePreview extends DelimitedFile {
  complete: boolean;
  /** The rows of the whole file, or an estimate from the sample's share of its bytes. */
  rowsInFile: number;
}

const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

export function previewOf(sample: TextSample, delimiter: string, header: boolean): FilePreview {
  const text = previewText(sample);
  const read = text === "" ? { rows: [], lines: [], error: null } : readDelimited(text, delimiter, sample.complete);
  const data = dataRows(read.rows, header).length;
  const bytes = sample.complete ? sample.size : utf8Bytes(text);
  const rowsInFile = sample.complete || bytes === 0 ? data : Math.round((data * sample.size) / bytes);
  return { ...read, complete: sample.complete, rowsInFile };
}

/** With the header on, the first row's fields; otherwise "column 1", "column 2", … one per field of it. */
export function fileColumns(rows: readonly (readonly string[])[], header: boolean): string[] {
  if (rows.length === 0) return [];
  return header ? [...rows[0]] : rows[0].map((_, i) => `column ${i + 1}`);
}

export function dataRows(rows: readonly string[][], header: boolean): string[][] {
  return header ? rows.slice(1) : rows.slice();
}

/** For each table column: the file column of the same name (trimmed, any case), else with the header off the one at the same place. */
export function autoMapping(tableColumns: readonly string[], fileCols: readonly string[], header: boolean): Record<string, number> {
  const names = fileCols.map((n) => n.trim().toLowerCase());
  const map: Record<string, number> = Object.create(null);
  tableColumns.forEach((col, i) => {
    const byName = names.indexOf(col.toLowerCase());
    if (byName >= 0) map[col] = byName;
    else if (!header && i < fileCols.length) map[col] = i;
  });
  return map;
}

/** The file column that feeds a table column, or -1. */
export const mappedIndex = (mapping: Readonly<Record<string, number>>, column: string): number =>
  Object.hasOwn(mapping, column) ? mapping[column] : -1;

/** The mapping with one hand choice. */
export function withChoice(mapping: Readonly<Record<string, number>>, column: string, index: number): Record<string, number> {
  return Object.assign(Object.create(null), mapping, { [column]: index });
}

/** The mapped table columns in structure order, each with its file column. Unmapped columns get their default. */
export function mappedColumns(tableColumns: readonly string[], mapping: Readonly<Record<string, number>>): [string, number][] {
  return tableColumns.flatMap((c) => (mappedIndex(mapping, c) >= 0 ? [[c, mapping[c]] as [string, number]] : []));
}

/** Importing needs rows, a mapped column and a file the preview found nothing wrong with. */
export const canImport = (importing: boolean, dataRowCount: number, mappedCount: number, fault: string | null = null) =>
  !importing && dataRowCount > 0 && mappedCount > 0 && fault === null;

/** The footer while an import runs: the rows sent so far, of all, once the core has reported any. */
export function importProgressText(progress: { done: number; total: number } | null, rows: number, transactional = true): string {
  const kept = transactional ? "kept only if all go in" : "kept as they go in";
  if (!progress) return transactional ? `Importing ${rows.toLocaleString()} rows in one transaction…` : `Importing ${rows.toLocaleString()} rows…`;
  return `Importing: ${progress.done.toLocaleString()} of ${progress.total.toLocaleString()} rows sent (${kept})…`;
}

/** "{n} rows in file", or for a file read in part the estimate "about {n} rows in file"; empty with none. */
export function rowsInFileText(n: number, complete = true): string {
  if (n <= 0) return "";
  return complete ? `${n.toLocaleString()} rows in file` : `about ${n.toLocaleString()} rows in file`;
}

/** After an import; inside a transaction the user began, the rows are in it and not committed yet. */
export const importedNotice = (n: number, table: string, inTransaction = false) =>
  `Imported ${n.toLocaleString()} rows into ${table}` + (inTransaction ? `, ${SAVED_IN_TRANSACTION}` : "");

export const importedConsoleLine = (n: number, table: string, path: string) => `-- imported ${n} rows into ${table} from ${path}`;

export const IMPORT_FAILED = "Nothing was imported (the import runs in one transaction):";

// The core's message after a table that cannot roll back kept the rows before the failure.
const KEPT_ROWS = /^\d+ rows? (was|were) imported before the failure/;

/**
 * The notice of a failed import. A table that cannot roll back may have kept the rows before the failure;
 * the core's message then says how many, and nothing here may claim otherwise.
 */
export function importFailedNotice(error: string, transactional = true): string {
  if (KEPT_ROWS.test(error)) return error;
  return `${transactional ? IMPORT_FAILED : "Nothing was imported:"}\n${error}`;
}

// MySQL engines that roll back; any other (MyISAM, Aria, MEMORY, CSV, …) keeps the rows it was given.
const TRANSACTIONAL_ENGINES = new Set(["innodb", "xtradb", "rocksdb", "tokudb", "ndbcluster", "ndb"]);

/** Whether a table of this engine (from table_info) rolls a failed import back; null or "NULL": not known to not. */
export const rollsBack = (engine: string | null) => engine === null || engine === "NULL" || TRANSACTIONAL_ENGINES.has(engine.toLowerCase());

/** The note the dialog shows before an import into a table that cannot roll back. */
export const keepsRowsNote = (engine: string) =>
  `The table's engine (${engine}) cannot roll back: if a row fails, the rows before it stay in the table.`;
