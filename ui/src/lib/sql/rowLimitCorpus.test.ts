// The row-limit corpus that the core's integration tests run on both real servers: each valid query with the
// text applyRowLimit makes of it. This test keeps the texts in the file equal to what the page sends; run it
// with TABULO_WRITE_CORPUS=1 to write them after a change.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import type { Driver } from "../types";
import { applyRowLimit } from "./statements";

interface Case {
  on: Driver | "both";
  sql: string;
  limited?: Partial<Record<Driver, string>>;
}
interface Corpus {
  limit: number;
  cases: Case[];
}

const file = fileURLToPath(new URL("../../../../tests/integration/data/row_limit_corpus.json", import.meta.url));

it("the corpus holds the texts applyRowLimit sends", () => {
  const corpus = JSON.parse(readFileSync(file, "utf8")) as Corpus;
  const fresh: Corpus = {
    limit: corpus.limit,
    cases: corpus.cases.map(({ on, sql }) => {
      const drivers: Driver[] = on === "both" ? ["postgres", "mysql"] : [on];
      return { on, sql, limited: Object.fromEntries(drivers.map((d) => [d, applyRowLimit(sql, corpus.limit, d)])) };
    }),
  };
  if (process.env.TABULO_WRITE_CORPUS === "1") writeFileSync(file, `${JSON.stringify(fresh, null, 1)}\n`);
  else expect(corpus).toEqual(fresh);
  // The corpus exercises both outcomes on both servers.
  for (const d of ["postgres", "mysql"] as Driver[]) {
    const mine = fresh.cases.filter((c) => c.limited?.[d] !== undefined);
    expect(mine.some((c) => c.limited?.[d] !== c.sql)).toBe(true);
    expect(mine.some((c) => c.limited?.[d] === c.sql)).toBe(true);
  }
});
