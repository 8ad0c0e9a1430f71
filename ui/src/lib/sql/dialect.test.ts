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

describe("plain literals, for the clauses that take no other form", () => {
  const my = DIALECTS.mysql;
  it.each([
    ["STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", true],
    ["", true],
    [null, true],
    ["ANSI_QUOTES,NO_BACKSLASH_ESCAPES", false],
  ])("MySQL's sql_mode %j reads backslashes as escapes: %s", (mode, escapes) => {
    expect(my.quotingQuery).toBe("SELECT @@SESSION.sql_mode");
    expect(my.backslashEscapes(mode)).toBe(escapes);
  });

  it("doubles quotes, and backslashes only where they escape", () => {
    expect(my.plainLiteral("a\\'b", true)).toBe("'a\\\\''b'");
    expect(my.plainLiteral("a\\'b", false)).toBe("'a\\''b'");
    expect(my.plainLiteral("", true)).toBe("''");
    // PostgreSQL's E'…' reads the same under either setting, so it needs not ask.
    expect(DIALECTS.postgres.quotingQuery).toBeNull();
    expect(DIALECTS.postgres.plainLiteral("a\\'b", false)).toBe(DIALECTS.postgres.literal("a\\'b"));
  });
});

describe("names as a user types them", () => {
  it.each([
    ["postgres", "orders", "orders"],
    ["postgres", "año", "año"],
    ["postgres", "Orders", '"Orders"'],
    ["postgres", "order items", '"order items"'],
    ["postgres", "order", '"order"'],
    ["postgres", "a$b", "a$b"],
    ["postgres", "$a", '"$a"'],
    ["postgres", "1st", '"1st"'],
    ["mysql", "Orders", "Orders"],
    ["mysql", "order items", "`order items`"],
    ["mysql", "Select", "`Select`"],
    ["mysql", "2024_log", "`2024_log`"],
    ["mysql", "", "``"],
  ] as const)("%s %j → %s", (driver, name, typed) => {
    expect(DIALECTS[driver].identifier(name)).toBe(typed);
  });
});
