import { describe, expect, it } from "vitest";
import { candidatesOf, filterSchemas, fuzzyScore, MAX_SHOWN, moveHighlight, rankCandidates } from "./fuzzy";

describe("fuzzyScore", () => {
  it.each([
    ["", "anything", 0],
    ["ord", "orders", 0],
    ["ord", "records", 3],
    ["ord", "customer_orders", 9],
    ["usr", "Usr_log", 0],
    ["usr", "users", 101],
    ["usr", "user_roles", 101],
    ["usr", "audit_user", 106],
    ["usr", "products", null],
    ["USR", "users", 101],
    ["abc", "ab", null],
  ])("%s in %s scores %s", (q, name, score) => expect(fuzzyScore(q, name)).toBe(score));
});

describe("rankCandidates", () => {
  const objects = { tables: ["users", "user_roles", "audit_user", "Usr_log", "products"], views: ["orders_view"], functions: ["usr_fn"] };
  it("orders by score, then length, then kind order (a saved query after an object of its name)", () => {
    const ranked = rankCandidates("usr", candidatesOf(objects, [{ name: "usr_fn", sql: "select 1" }]));
    expect(ranked.map((c) => `${c.kind}:${c.name}`)).toEqual([
      "function:usr_fn",
      "query:usr_fn",
      "table:Usr_log",
      "table:users",
      "table:user_roles",
      "table:audit_user",
    ]);
    expect(ranked[1].sql).toBe("select 1");
  });
  it("an empty query shows the 60 shortest names", () => {
    const tables = Array.from({ length: 100 }, (_, i) => "t".repeat(100 - i));
    const ranked = rankCandidates("", candidatesOf({ tables, views: [], functions: [] }, []));
    expect(ranked).toHaveLength(MAX_SHOWN);
    expect(ranked[0].name).toHaveLength(1);
    expect(ranked.at(-1)!.name).toHaveLength(60);
  });
});

describe("moving and filtering", () => {
  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 2],
    [0, -1, 3, 0],
    [0, 1, 0, 0],
  ] as const)("from %d by %d in %d rows: %d", (at, d, n, to) => expect(moveHighlight(at, d, n)).toBe(to));
  it("filters schemas ignoring case, in list order", () => {
    expect(filterSchemas(["public", "Sales", "sales_archive"], "SAL")).toEqual(["Sales", "sales_archive"]);
    expect(filterSchemas(["b", "a"], "")).toEqual(["b", "a"]);
    expect(filterSchemas(["b", "a"], "zz")).toEqual([]);
  });
});
