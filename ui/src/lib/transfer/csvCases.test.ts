// The CSV cases that the core's CSV writer (used by the export for large tables) is tested on: each table with
// the text the page's own toCsv makes of it. This test keeps the texts in the file equal to the page's; run it
// with TABULO_WRITE_CORPUS=1 to write them after a change.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { toCsv, type CsvOptions } from "../formats/rowFormats";

interface Case {
  columns: string[];
  rows: (string | null)[][];
  options: Required<CsvOptions>;
  csv?: string;
}

const file = fileURLToPath(new URL("../../../../tests/unit/data/csv_writer_cases.json", import.meta.url));

const ALL: Required<CsvOptions> = { delimiter: ",", header: true, nullAsEmpty: true, lineBreakToSpace: false, escapeFormulas: true };
const tricky: (string | null)[] = [
  "plain",
  null,
  "",
  'say "hi", there',
  "two\nlines",
  "cr\r\nlf",
  "lone\rcr",
  "=SUM(A1)",
  "+1",
  "-1.5e3",
  "-x",
  "@me",
  "\tlead",
  "\rlead",
  "1.",
  "semi;colon",
  "pipe|tab\t",
  "ünï ✓",
  // numbers, dates and times are data whatever their sign; anything more is guarded
  "-.5",
  "+5.",
  "-Infinity",
  "-inf",
  "-infinity",
  "-01:00:00",
  "-838:59:59.000000",
  "+02:00",
  "-00:00:01",
  "-1 days",
  "-1 days +02:00:00",
  "-1 years -2 mons +3 days -04:05:06.5",
  "-1 day -1:2",
  "-1 days x",
  "-1:2",
  "-1e",
  "-e5",
  "- 1",
  "-1+1",
  "-2+3+cmd|' /C calc'!A0",
  "@ 1 day",
  "-1,5",
];

const CASES: Case[] = [
  { columns: ["id", "v"], rows: tricky.map((v, i) => [String(i), v]), options: ALL },
  { columns: ["id", "v"], rows: tricky.map((v, i) => [String(i), v]), options: { ...ALL, nullAsEmpty: false, lineBreakToSpace: true, escapeFormulas: false } },
  { columns: ["a;b", "c"], rows: tricky.map((v) => [v, v]), options: { ...ALL, delimiter: ";", header: true } },
  { columns: ["x", "y"], rows: tricky.map((v) => [v, "t"]), options: { ...ALL, delimiter: "\t", lineBreakToSpace: true } },
  { columns: ["x"], rows: tricky.map((v) => [v]), options: { ...ALL, delimiter: "|" } },
  { columns: ["only"], rows: [[""], [null], ["=1"]], options: { ...ALL, header: false } },
  { columns: ["empty table"], rows: [], options: ALL },
];

it("the cases file holds the texts toCsv writes", () => {
  const fresh = CASES.map((c) => ({ ...c, csv: toCsv(c.columns.map((name) => ({ name })), c.rows, c.options) }));
  if (process.env.TABULO_WRITE_CORPUS === "1") writeFileSync(file, `${JSON.stringify(fresh, null, 1)}\n`);
  else expect(JSON.parse(readFileSync(file, "utf8"))).toEqual(fresh);
});
