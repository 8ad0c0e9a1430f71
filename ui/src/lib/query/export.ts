// Exporting a query tab's shown result to a file: the file dialog's choices and the text for each format.
// CSV is always comma-separated with a header line and empty fields for NULL (only the formula guard on),
// whatever the settings say; SQL writes INSERT statements into a table named "result".

import { toCsv, toJson, toSqlInsert } from "../formats/rowFormats";
import { mapRows } from "../grid/rowList";
import { formatCount } from "../tableData/tableData";
import type { Cell, Driver, PageResult } from "../types";

export type ResultFormat = "csv" | "json" | "sql";

export const RESULT_FORMATS: readonly { format: ResultFormat; label: string }[] = [
  { format: "csv", label: "CSV" },
  { format: "json", label: "JSON" },
  { format: "sql", label: "SQL INSERT" },
];

/** What the save dialog is opened with. */
export const exportDialogOptions = (format: ResultFormat) => ({
  defaultName: `result.${format}`,
  filterName: format.toUpperCase(),
  extensions: [format],
});

export function resultText(format: ResultFormat, result: PageResult, driver: Driver): string {
  const rows = mapRows(result.rows, (r) => r as Cell[]);
  switch (format) {
    case "csv":
      return toCsv(result.columns, rows, { delimiter: ",", header: true, nullAsEmpty: true, lineBreakToSpace: false, escapeFormulas: true });
    case "json":
      return toJson(result.columns, rows);
    case "sql":
      return toSqlInsert(driver, "result", result.columns, rows);
  }
}

export const exportedRows = (n: number) => `Exported ${formatCount(n)} rows`;
