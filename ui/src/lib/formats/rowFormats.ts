// Row text formats: result rows turned into CSV, TSV, JSON, Markdown and SQL text for the clipboard and for
// export files, and delimited text read back into rows. Pure functions; nothing here talks to the core.
//
//   toCsv(columns, rows, options?)            CSV with "\n" after every line, no byte-order mark
//   toTsv(rows)                               tab-separated cells, NULL for null, no header, no final line break
//   toJson(columns, rows)                     array of objects, two-space indent
//   toMarkdown(columns, rows)                 pipe table
//   toSqlInsert(driver, table, columns, rows) one INSERT per row
//   toSqlUpdate(driver, table, columns, rows, keyColumns?)   one UPDATE per row
//   quoteIdent(driver, name), quoteLiteral(driver, value)    names and values quoted as the core quotes them
//   parseDelimited(text, delimiter?)          rows of text fields (pasted text: lenient)
//   readDelimited(text, delimiter, complete?) rows, their lines and the first fault (a file to import: strict)
//   guessDelimiter(text)                      ",", ";", "\t" or "|"
//
// The SQL written here is for people to read or run themselves, quoted exactly as the core quotes its own
// statements (lib/sql/dialect.ts): a value means the same text whatever the server's quoting settings.
// "mysql" selects the MySQL forms, any other driver text the PostgreSQL ones. On MySQL a binary column's
// "0x…" value is written as its hexadecimal literal, so the statement writes the same bytes.

import { binaryLiteral, isBinaryType } from "../binaryValues";
import { dialectOf } from "../sql/dialect";
import type { Cell, ColumnMeta } from "../types";

export interface CsvOptions {
  /** Field separator; "," when absent. */
  delimiter?: string;
  /** A first line of column names; on unless explicitly false. */
  header?: boolean;
  /** Null written as an empty field; on unless explicitly false (then NULL is written). */
  nullAsEmpty?: boolean;
  /** "\r\n" and "\n" inside values become one blank. */
  lineBreakToSpace?: boolean;
  /** Values that a spreadsheet would run as a formula get a leading "'". */
  escapeFormulas?: boolean;
}

type Named = Pick<ColumnMeta, "name">;

const FORMULA_START = new Set(["=", "+", "-", "@", "\t", "\r"]);

// Values that read as a number, a date or a time are data whatever their sign, and a spreadsheet takes them as
// such: numbers (1, -.5, +2e10, -Infinity, NaN), times and time spans as the servers write them (MySQL TIME
// -838:59:59.000000, PostgreSQL interval -1 days +02:00:00, -1 years -2 mons), "-infinity" dates.
const PLAIN_NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
const SPECIAL_NUMBER = /^[+-]?(inf|infinity|nan)$/i;
const CLOCK = "[+-]?\\d+:\\d{2}(:\\d{2}(\\.\\d+)?)?";
const SPAN_PART = "[+-]?\\d+ (years?|mons?|days?)";
const TIME_SPAN = new RegExp(`^(${CLOCK}|${SPAN_PART}( ${SPAN_PART})*( ${CLOCK})?)$`);

/** Whether a spreadsheet would run this value as a formula (and the CSV writer guards it with a leading "'"). */
function looksLikeFormula(text: string): boolean {
  if (text.length === 0 || !FORMULA_START.has(text[0])) return false;
  return !PLAIN_NUMBER.test(text) && !SPECIAL_NUMBER.test(text) && !TIME_SPAN.test(text);
}

function csvField(value: Cell, opts: Required<CsvOptions>, alone: boolean): string {
  if (value === null) return opts.nullAsEmpty ? "" : "NULL";
  let text = value;
  if (opts.lineBreakToSpace) text = text.replace(/\r?\n/g, " ");
  if (opts.escapeFormulas && looksLikeFormula(text)) {
    text = "'" + text;
  }
  if (
    text.includes(opts.delimiter) ||
    text.includes('"') ||
    text.includes("\n") ||
    text.includes("\r") ||
    // A line holding one empty text would read back as a blank line and be dropped; quote it so it survives.
    (alone && text === "")
  ) {
    return '"' + text.replace(/"/g, '""') + '"';
  }
  return text;
}

export function toCsv(columns: readonly Named[], rows: readonly (readonly Cell[])[], options: CsvOptions = {}): string {
  const opts: Required<CsvOptions> = {
    delimiter: options.delimiter ?? ",",
    header: options.header !== false,
    nullAsEmpty: options.nullAsEmpty !== false,
    lineBreakToSpace: options.lineBreakToSpace === true,
    escapeFormulas: options.escapeFormulas === true,
  };
  const line = (cells: readonly Cell[]) => cells.map((c) => csvField(c, opts, cells.length === 1)).join(opts.delimiter);
  const lines: string[] = [];
  if (opts.header) lines.push(line(columns.map((c) => c.name)));
  for (const row of rows) lines.push(line(row));
  return lines.map((l) => l + "\n").join("");
}

export function toTsv(rows: readonly (readonly Cell[])[]): string {
  return rows
    .map((row) => row.map((c) => (c === null ? "NULL" : c.replace(/[\t\n]/g, " "))).join("\t"))
    .join("\n");
}

export function toJson(columns: readonly Named[], rows: readonly (readonly Cell[])[]): string {
  const objects = rows.map((row) => {
    // No prototype, so that a column named "__proto__" is an ordinary key.
    const obj: Record<string, Cell> = Object.create(null);
    columns.forEach((col, i) => {
      obj[col.name] = row[i] ?? null;
    });
    return obj;
  });
  return JSON.stringify(objects, null, 2);
}

function markdownCell(value: Cell): string {
  if (value === null) return "NULL";
  return value.replace(/\|/g, "\\|").replace(/\r?\n/g, " ");
}

export function toMarkdown(columns: readonly Named[], rows: readonly (readonly Cell[])[]): string {
  const line = (cells: string[]) => "| " + cells.join(" | ") + " |";
  const lines = [
    line(columns.map((c) => markdownCell(c.name))),
    line(columns.map(() => "---")),
    ...rows.map((row) => line(columns.map((_, i) => markdownCell(row[i] ?? null)))),
  ];
  return lines.join("\n");
}

export function quoteIdent(driver: string, name: string): string {
  return dialectOf(driver).quoteIdent(name);
}

/** NULL for null, else the literal the core writes, which every server setting reads as the same text. */
export function quoteLiteral(driver: string, value: Cell): string {
  return value === null ? "NULL" : dialectOf(driver).literal(value);
}

/** Columns as the SQL writers take them: a type name, when known, marks a MySQL binary column. */
type Typed = Named & Partial<Pick<ColumnMeta, "typeName">>;

function columnLiteral(driver: string, column: Typed, value: Cell): string {
  if (value !== null && dialectOf(driver).binaryColumns && isBinaryType(column.typeName)) {
    const literal = binaryLiteral(value);
    if (literal !== null) return literal;
  }
  return quoteLiteral(driver, value);
}

export function toSqlInsert(
  driver: string,
  table: string,
  columns: readonly Typed[],
  rows: readonly (readonly Cell[])[],
): string {
  const cols = columns.map((c) => quoteIdent(driver, c.name)).join(", ");
  const t = quoteIdent(driver, table);
  return rows
    .map((row) => {
      const values = columns.map((c, i) => columnLiteral(driver, c, row[i] ?? null)).join(", ");
      return `INSERT INTO ${t} (${cols}) VALUES (${values});`;
    })
    .join("\n");
}

/**
 * Key columns that are not among `columns` are ignored (their value is unknown, and matching them as NULL would
 * target other rows); with no usable key column the first column is the key.
 */
export function toSqlUpdate(
  driver: string,
  table: string,
  columns: readonly Typed[],
  rows: readonly (readonly Cell[])[],
  keyColumns: readonly string[] = [],
): string {
  const names = columns.map((c) => c.name);
  let keys = keyColumns.filter((k) => names.includes(k));
  if (keys.length === 0 && names.length > 0) keys = [names[0]];
  const keyIdx = keys.map((k) => names.indexOf(k));
  const t = quoteIdent(driver, table);
  return rows
    .map((row) => {
      const sets = names
        .map((name, i) => ({ name, i }))
        .filter(({ name }) => !keys.includes(name))
        .map(({ name, i }) => `${quoteIdent(driver, name)} = ${columnLiteral(driver, columns[i], row[i] ?? null)}`)
        .join(", ");
      const where = keys
        .map((k, j) => {
          const v = row[keyIdx[j]] ?? null;
          if (v === null) return `${quoteIdent(driver, k)} IS NULL`;
          return `${quoteIdent(driver, k)} = ${columnLiteral(driver, columns[keyIdx[j]], v)}`;
        })
        .join(" AND ");
      return `UPDATE ${t} SET ${sets} WHERE ${where};`;
    })
    .join("\n");
}

const LINE_BREAKS = /\r\n?|\n/g;
const lineBreaks = (s: string) => (s.includes("\n") || s.includes("\r") ? (s.match(LINE_BREAKS)?.length ?? 0) : 0);

/**
 * Reads delimited text in one pass, calling `onRow` with each record and the line it starts on (from 1; line
 * breaks inside quoted fields count, "\r\n" as one). A double quote opens a quoted part only at the start of a
 * field; inside it, two double quotes give one. Blank lines are dropped; a line holding only a quoted empty
 * field ("") is a row with one empty text. `onRow` returning false stops the reading. Returns the line of a
 * quoted part still open at the end of the text, or 0; its row is passed on (the open field holding the rest
 * of the text) only with `emitOpen`. The core reads CSV files by the same rules (src/db/transfer/csv_reader.h).
 */
function scanDelimited(
  text: string,
  delimiter: string,
  onRow: (row: string[], line: number) => boolean | void,
  emitOpen: boolean,
): number {
  let row: string[] = [];
  let field = "";
  let quoted = false; // the current field had a quoted part
  let inQuotes = false;
  let line = 1;
  let rowLine = 1;
  let quoteLine = 0;
  let stopped = false;
  let i = text.charCodeAt(0) === 0xfeff ? 1 : 0;

  const endRow = () => {
    row.push(field);
    field = "";
    const blank = row.length === 1 && row[0] === "" && !quoted;
    if (!blank && onRow(row, rowLine) === false) stopped = true;
    row = [];
    quoted = false;
  };

  // Runs of ordinary characters are copied as slices, which keeps large imports fast.
  while (i < text.length && !stopped) {
    const ch = text[i];
    if (inQuotes) {
      const q = text.indexOf('"', i);
      if (q < 0) {
        field += text.slice(i);
        line += lineBreaks(text.slice(i));
        i = text.length;
        break;
      }
      const part = text.slice(i, q);
      field += part;
      line += lineBreaks(part);
      if (text[q + 1] === '"') {
        field += '"';
        i = q + 2;
      } else {
        inQuotes = false;
        i = q + 1;
      }
      continue;
    }
    if (ch === '"' && field === "") {
      inQuotes = true;
      quoted = true;
      quoteLine = line;
      i++;
    } else if (ch === delimiter) {
      row.push(field);
      field = "";
      quoted = false;
      i++;
    } else if (ch === "\n" || ch === "\r") {
      endRow();
      i += ch === "\r" && text[i + 1] === "\n" ? 2 : 1;
      line++;
      rowLine = line;
    } else {
      let j = i + 1;
      while (j < text.length) {
        const c = text[j];
        if (c === delimiter || c === "\n" || c === "\r") break;
        j++;
      }
      field += text.slice(i, j);
      i = j;
    }
  }
  if (!stopped && (!inQuotes || emitOpen) && (field !== "" || row.length > 0 || quoted)) endRow();
  return inQuotes && !stopped ? quoteLine : 0;
}

/** Reads delimited text leniently (pasted text): a short row stays short, an open quoted part takes the rest. */
export function parseDelimited(text: string, delimiter = ","): string[][] {
  const rows: string[][] = [];
  scanDelimited(
    text,
    delimiter,
    (row) => {
      rows.push(row);
    },
    true,
  );
  return rows;
}

export interface DelimitedFile {
  rows: string[][];
  /** The line each row starts on. */
  lines: number[];
  /** Why the text cannot be imported, or null; the rows read before the fault are kept for display. */
  error: string | null;
}

/**
 * Reads a delimited file strictly, as an import does: every row must have as many fields as the first, and a
 * quoted field must be closed. `complete` false: the text is the start of a longer file, so a quoted field
 * still open at its end is cut off rather than wrong, and the row holding it is left out.
 */
export function readDelimited(text: string, delimiter: string, complete = true): DelimitedFile {
  const rows: string[][] = [];
  const lines: number[] = [];
  let error: string | null = null;
  const unclosed = scanDelimited(
    text,
    delimiter,
    (row, line) => {
      if (rows.length > 0 && row.length !== rows[0].length) {
        error = fieldCountMessage(line, row.length, lines[0], rows[0].length);
        return false;
      }
      rows.push(row);
      lines.push(line);
    },
    false,
  );
  if (unclosed > 0 && complete) error = unclosedQuoteMessage(unclosed);
  return { rows, lines, error };
}

const fieldCount = (n: number) => `${n} ${n === 1 ? "field" : "fields"}`;

export const fieldCountMessage = (line: number, fields: number, firstLine: number, firstFields: number) =>
  `Line ${line} has ${fieldCount(fields)}, but line ${firstLine} has ${firstFields}.`;

export const unclosedQuoteMessage = (line: number) => `Line ${line} opens a quoted field that is never closed.`;

const DELIMITER_CANDIDATES = [",", ";", "\t", "|"] as const;

export function guessDelimiter(text: string): string {
  const nl = text.indexOf("\n");
  let first = nl < 0 ? text : text.slice(0, nl);
  if (first.endsWith("\r")) first = first.slice(0, -1);
  let best: string = ",";
  let bestPieces = 1;
  for (const d of DELIMITER_CANDIDATES) {
    const pieces = first.split(d).length;
    if (pieces > bestPieces) {
      best = d;
      bestPieces = pieces;
    }
  }
  return best;
}
