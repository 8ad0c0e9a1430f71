// The CSV import's rules: the file's columns and data rows, the automatic mapping of file columns onto the
// table's columns, and the values that one import_rows call inserts in one transaction (all rows or none).
//
//   parsedRows(text, delimiter), fileColumns(rows, header), dataRows(rows, header)
//   autoMapping(tableColumns, fileCols, header) → Record<column, file column index>
//   importValues(rows, mapped, emptyAsNull) → the values of every row for the import_rows command
//   canImport(...), rowsInFileText(n), sampleOf(...)

import { parseDelimited } from "../formats/rowFormats";

export function parsedRows(text: string, delimiter: string): string[][] {
  return text === "" ? [] : parseDelimited(text, delimiter);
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

/** The mapped table columns in structure order, each with its file column. */
export function mappedColumns(tableColumns: readonly string[], mapping: Readonly<Record<string, number>>): [string, number][] {
  return tableColumns.flatMap((c) => (mappedIndex(mapping, c) >= 0 ? [[c, mapping[c]] as [string, number]] : []));
}

/**
 * The values sent for each data row, one per mapped column: the row's field at the mapped place (an empty text
 * when the row is shorter), or null for an empty field with "Empty as NULL" on. Unmapped columns are left out
 * of the INSERTs, so they get the table's default.
 */
export function importValues(
  rows: readonly (readonly string[])[],
  mapped: readonly [string, number][],
  emptyAsNull: boolean,
): (string | null)[][] {
  return rows.map((row) =>
    mapped.map(([, index]) => {
      const field = row[index] ?? "";
      return field === "" && emptyAsNull ? null : field;
    }),
  );
}

export const canImport = (importing: boolean, dataRowCount: number, mappedCount: number) => !importing && dataRowCount > 0 && mappedCount > 0;

/** The footer while an import runs: the rows sent so far, of all, once the core has reported any. */
export function importProgressText(progress: { done: number; total: number } | null, rows: number): string {
  if (!progress) return `Importing ${rows.toLocaleString()} rows in one transaction…`;
  return `Importing: ${progress.done.toLocaleString()} of ${progress.total.toLocaleString()} rows sent (kept only if all go in)…`;
}

export const rowsInFileText = (n: number) => (n > 0 ? `${n.toLocaleString()} rows in file` : "");

export const importedNotice = (n: number, table: string) => `Imported ${n.toLocaleString()} rows into ${table}`;

export const importedConsoleLine = (n: number, table: string, path: string) => `-- imported ${n} rows into ${table} from ${path}`;

export const IMPORT_FAILED = "Nothing was imported (the import runs in one transaction):";
