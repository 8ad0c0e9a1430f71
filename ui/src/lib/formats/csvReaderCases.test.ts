// The CSV files an import reads: the page's reader (the import dialog's preview) and the core's (the import
// itself) must read every case of one shared table the same way, rows, lines and faults alike.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { readDelimited } from "./rowFormats";

interface Case {
  name: string;
  delimiter: string;
  text: string;
  rows: string[][];
  lines: number[];
  error?: string;
}

const file = fileURLToPath(new URL("../../../../tests/unit/data/csv_reader_cases.json", import.meta.url));
const CASES: Case[] = JSON.parse(readFileSync(file, "utf8"));

describe("the shared CSV reader cases", () => {
  it.each(CASES.map((c) => [c.name, c] as const))("%s", (_, c) => {
    expect(readDelimited(c.text, c.delimiter)).toEqual({ rows: c.rows, lines: c.lines, error: c.error ?? null });
  });

  it("reads the start of a longer file without calling the row cut off by its end a fault", () => {
    for (const c of CASES.filter((c) => c.error?.includes("never closed"))) {
      const start = readDelimited(c.text, c.delimiter, false);
      expect(start).toEqual({ rows: c.rows, lines: c.lines, error: null });
    }
  });
});
