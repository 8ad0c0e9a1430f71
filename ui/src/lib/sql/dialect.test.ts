// The page's quoting against the table of cases the core's quoting is tested on as well, so the two write the
// same text for every name and value.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { Driver } from "../types";
import { dialectOf, DIALECTS } from "./dialect";

interface Cases {
  identifiers: [Driver, string, string][];
  qualified: [Driver, string, string, string][];
  literals: [Driver, string, string][];
}

const file = fileURLToPath(new URL("../../../../tests/unit/data/sql_quote_cases.json", import.meta.url));
const cases = JSON.parse(readFileSync(file, "utf8")) as Cases;

describe("quoting, as the core writes it", () => {
  it("quotes identifiers", () => {
    for (const [driver, name, quoted] of cases.identifiers) expect(DIALECTS[driver].quoteIdent(name), `${driver} ${name}`).toBe(quoted);
  });

  it("qualifies a table by its schema only when the schema name is not empty", () => {
    for (const [driver, schema, table, quoted] of cases.qualified) {
      expect(DIALECTS[driver].qualifiedName(schema, table), `${driver} ${schema}.${table}`).toBe(quoted);
    }
  });

  it("writes literals that read the same under every server setting", () => {
    expect(cases.literals.length).toBeGreaterThan(20);
    for (const [driver, text, literal] of cases.literals) expect(DIALECTS[driver].literal(text), `${driver} ${JSON.stringify(text)}`).toBe(literal);
  });
});

describe("dialectOf", () => {
  it("takes any driver text but mysql as PostgreSQL", () => {
    expect(dialectOf("mysql").driver).toBe("mysql");
    expect(dialectOf("postgres").driver).toBe("postgres");
    expect(dialectOf("").driver).toBe("postgres");
  });
});
