import { describe, expect, it } from "vitest";
import type { Cell } from "../types";
import {
  guessDelimiter,
  parseDelimited,
  quoteIdent,
  quoteLiteral,
  toCsv,
  toJson,
  toMarkdown,
  toSqlInsert,
  toSqlUpdate,
  toTsv,
} from "./rowFormats";

const cols = (...names: string[]) => names.map((name) => ({ name, typeName: "" }));

// Values that break naive writers: quotes, every delimiter, line breaks of all kinds, leading formula
// characters, non-ASCII (including a character outside the basic plane), a byte-order mark, NUL.
const HOSTILE: string[] = [
  'say "hi"',
  "a,b",
  "a;b",
  "a\tb",
  "a|b",
  "line1\nline2",
  "crlf\r\nend",
  "lone\rcr",
  '"starts with quote',
  "ends with quote\"",
  '""',
  "'single'",
  "back\\slash",
  "Größe · ünïcödé · 日本語 · 🐘",
  "\uFEFFbom inside",
  "nul\u0000char",
  " padded ",
  "=1+2",
  "",
];

describe("toCsv", () => {
  it("writes the header, quotes only what needs it, and ends every line", () => {
    const text = toCsv(cols("id", "note"), [
      ["1", "plain"],
      ["2", "a,b"],
      ["3", "semi;colon"],
      ["4", 'q"uote'],
      ["5", null],
    ]);
    expect(text).toBe('id,note\n1,plain\n2,"a,b"\n3,semi;colon\n4,"q""uote"\n5,\n');
  });

  it.each([
    [{}, ""],
    [{ nullAsEmpty: false }, "NULL"],
  ])("writes null unquoted (%o)", (opts, expected) => {
    expect(toCsv(cols("a", "b"), [[null, "x"]], { ...opts, header: false })).toBe(`${expected},x\n`);
  });

  it("writes only the header line for no rows, and nothing without a header", () => {
    expect(toCsv(cols("a", "b"), [])).toBe("a,b\n");
    expect(toCsv(cols("a", "b"), [], { header: false })).toBe("");
  });

  it("uses the chosen delimiter for splitting and for quoting", () => {
    expect(toCsv(cols("a", "b"), [["x;y", "p,q"]], { delimiter: ";", header: false })).toBe('"x;y";p,q\n');
    expect(toCsv(cols("a", "b"), [["x\ty", "z"]], { delimiter: "\t", header: false })).toBe('"x\ty"\tz\n');
  });

  it("turns line breaks into blanks when asked, leaving a lone carriage return quoted", () => {
    expect(toCsv(cols("a"), [["a\r\nb\nc"], ["x\ry"]], { lineBreakToSpace: true, header: false })).toBe(
      'a b c\n"x\ry"\n',
    );
  });

  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["+1 555", "'+1 555"],
    ["-abc", "'-abc"],
    ["@cmd", "'@cmd"],
    ["\tx", "'\tx"],
    ["\rx", "\"'\rx\""],
    ["-12.5e3", "-12.5e3"],
    ["+7", "+7"],
    ["-0.5", "-0.5"],
    ["1e10", "1e10"],
    ["-1,5", "\"'-1,5\""],
    ["-01:00:00", "-01:00:00"],
    ["-1 days +02:00:00", "-1 days +02:00:00"],
    ["-.5", "-.5"],
    ["-Infinity", "-Infinity"],
    ["-1 days x", "'-1 days x"],
    ["-1+1", "'-1+1"],
    ['=A1&"x"', "\"'=A1&\"\"x\"\"\""],
    ["plain", "plain"],
  ])("guards formulas: %j → %j", (value, expected) => {
    expect(toCsv(cols("a"), [[value]], { escapeFormulas: true, header: false })).toBe(expected + "\n");
  });

  it("guards header names the same way as values", () => {
    expect(toCsv(cols("=x", "a,b"), [], { escapeFormulas: true })).toBe(`'=x,"a,b"\n`);
  });

  it("round-trips hostile values through the reader for every delimiter", () => {
    for (const delimiter of [",", ";", "\t", "|"]) {
      const rows = HOSTILE.map((v, i) => [String(i), v, v.toUpperCase()]);
      const text = toCsv(cols("n", "value", "upper"), rows, { delimiter });
      expect(parseDelimited(text, delimiter)).toEqual([["n", "value", "upper"], ...rows]);
    }
  });

  it("round-trips random values built from the troublesome characters", () => {
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const alphabet = ['"', ",", ";", "\t", "|", "\n", "\r", "a", "é", "🐘", " ", "'", "\\", "=", "\uFEFF"];
    for (let round = 0; round < 300; round++) {
      const width = 1 + rand(4);
      const rows = Array.from({ length: 1 + rand(5) }, () =>
        Array.from({ length: width }, () => Array.from({ length: rand(7) }, () => alphabet[rand(alphabet.length)]).join("")),
      );
      const delimiter = [",", ";", "\t", "|"][rand(4)];
      const names = Array.from({ length: width }, (_, i) => ({ name: `c${i}` }));
      const text = toCsv(names, rows, { delimiter });
      expect(parseDelimited(text, delimiter)).toEqual([names.map((c) => c.name), ...rows]);
    }
  });

  it("keeps rows of a one-column file whose value is the empty text", () => {
    const rows = [["a"], [""], ["b"], [""]];
    const text = toCsv(cols("only"), rows);
    expect(text).toBe('only\na\n""\nb\n""\n');
    expect(parseDelimited(text)).toEqual([["only"], ...rows]);
  });

  it("reads nulls back as empty fields", () => {
    expect(parseDelimited(toCsv(cols("a", "b"), [[null, "x"], ["y", null]]))).toEqual([
      ["a", "b"],
      ["", "x"],
      ["y", ""],
    ]);
  });
});

describe("toTsv", () => {
  it("writes NULL, turns tabs and line feeds into blanks, keeps carriage returns, adds no final break", () => {
    expect(
      toTsv([
        ["a\tb", null, "c\nd"],
        ["x\ry", "", "é"],
      ]),
    ).toBe("a b\tNULL\tc d\nx\ry\t\té");
  });

  it("reads back through the tab reader for values it can carry", () => {
    const safe = HOSTILE.filter((v) => !/[\t\n\r]/.test(v) && !v.startsWith('"'));
    const rows = [safe, safe.map((v) => v + "!")];
    expect(parseDelimited(toTsv(rows), "\t")).toEqual(rows);
  });
});

describe("toJson", () => {
  it("maps names to cells in column order with a two-space indent", () => {
    expect(toJson(cols("id", "name"), [["1", null]])).toBe('[\n  {\n    "id": "1",\n    "name": null\n  }\n]');
    expect(toJson(cols("a"), [])).toBe("[]");
  });

  it("keeps the later value of a repeated name and treats __proto__ as a plain key", () => {
    const parsed = JSON.parse(toJson(cols("x", "__proto__", "x"), [["first", "p", "second"]]));
    expect(parsed).toEqual([{ x: "second", ["__proto__"]: "p" }]);
    expect(Object.keys(parsed[0])).toEqual(["x", "__proto__"]);
  });

  it("round-trips hostile values through JSON.parse", () => {
    const rows: Cell[][] = HOSTILE.map((v) => [v, null]);
    const parsed = JSON.parse(toJson(cols("v", "n"), rows)) as { v: string; n: null }[];
    expect(parsed.map((o) => [o.v, o.n])).toEqual(rows);
  });
});

describe("toMarkdown", () => {
  it("escapes pipes, flattens line breaks and writes NULL", () => {
    expect(
      toMarkdown(cols("a|b", "c"), [
        ["x|y", null],
        ["l1\r\nl2\nl3", ""],
      ]),
    ).toBe("| a\\|b | c |\n| --- | --- |\n| x\\|y | NULL |\n| l1 l2 l3 |  |");
  });
});

describe("quoting", () => {
  it.each([
    ["postgres", 'we"ird', '"we""ird"'],
    ["postgres", "back`tick", '"back`tick"'],
    ["mysql", "back`tick", "`back``tick`"],
    ["mysql", 'we"ird', '`we"ird`'],
    ["postgres", "", '""'],
    ["mysql", "`", "````"],
  ])("quoteIdent(%s, %j) = %s", (driver, name, expected) => {
    expect(quoteIdent(driver, name)).toBe(expected);
  });

  it.each([
    ["postgres", null, "NULL"],
    ["mysql", null, "NULL"],
    // The core's literals, which no server setting reads differently (the shared cases: lib/sql/dialect.test.ts).
    ["postgres", "it's \\n", "E'it''s \\\\n'"],
    ["mysql", "it's \\n", "_utf8mb4 X'69742773205C6E'"],
    ["mysql", "", "''"],
    ["postgres", "", "E''"],
    ["postgres", "日本", "E'日本'"],
  ])("quoteLiteral(%s, %j) = %s", (driver, value, expected) => {
    expect(quoteLiteral(driver, value)).toBe(expected);
  });
});

describe("SQL writers", () => {
  it("writes one INSERT per row with every value as text", () => {
    expect(toSqlInsert("postgres", "my table", cols("id", "n"), [["1", "O'Neil"], ["2", null]])).toBe(
      `INSERT INTO "my table" ("id", "n") VALUES (E'1', E'O''Neil');\n` +
        `INSERT INTO "my table" ("id", "n") VALUES (E'2', NULL);`,
    );
    expect(toSqlInsert("mysql", "t", cols("a"), [["x\\'y"]])).toBe("INSERT INTO `t` (`a`) VALUES (_utf8mb4 X'785C2779');");
  });

  it("keys UPDATEs by the given columns, with IS NULL for a null key", () => {
    expect(
      toSqlUpdate("postgres", "t", cols("a", "b", "c"), [["1", null, "x"], [null, "2", "y"]], ["a", "b"]),
    ).toBe(`UPDATE "t" SET "c" = E'x' WHERE "a" = E'1' AND "b" IS NULL;\nUPDATE "t" SET "c" = E'y' WHERE "a" IS NULL AND "b" = E'2';`);
  });

  it("writes MySQL binary values as the bytes they stand for, in values and keys", () => {
    const columns = [
      { name: "k", typeName: "binary(4)" },
      { name: "b", typeName: "blob" },
      { name: "f", typeName: "bit(1)" },
      { name: "t", typeName: "varchar(10)" },
    ];
    const row = ["0x00FF10E9", "0xdeadbeef00ff", "1", "0xAB"];
    expect(toSqlInsert("mysql", "t", columns, [row])).toBe(
      "INSERT INTO `t` (`k`, `b`, `f`, `t`) VALUES (X'00FF10E9', X'DEADBEEF00FF', 1, _utf8mb4 X'30784142');",
    );
    expect(toSqlUpdate("mysql", "t", columns, [row], ["k"])).toBe(
      "UPDATE `t` SET `b` = X'DEADBEEF00FF', `f` = 1, `t` = _utf8mb4 X'30784142' WHERE `k` = X'00FF10E9';",
    );
    expect(toSqlInsert("mysql", "t", columns.slice(0, 1), [["0xabc"], ["007"]])).toBe(
      "INSERT INTO `t` (`k`) VALUES (X'0ABC');\nINSERT INTO `t` (`k`) VALUES (_utf8mb4 X'303037');",
    );
    // Text that is not "0x" and hex digits stays a text literal; PostgreSQL bytea text is already exact.
    expect(toSqlInsert("mysql", "t", columns.slice(1, 2), [["DEAD\uFFFD"]])).toBe("INSERT INTO `t` (`b`) VALUES (_utf8mb4 X'44454144EFBFBD');");
    expect(toSqlInsert("postgres", "t", [{ name: "b", typeName: "bytea" }], [["\\xdead"]])).toBe(
      `INSERT INTO "t" ("b") VALUES (E'\\\\xdead');`,
    );
  });

  it("uses the first column as the key when none is given or none is present", () => {
    const expected = "UPDATE `t` SET `name` = _utf8mb4 X'426F62' WHERE `id` = _utf8mb4 X'37';";
    expect(toSqlUpdate("mysql", "t", cols("id", "name"), [["7", "Bob"]])).toBe(expected);
    expect(toSqlUpdate("mysql", "t", cols("id", "name"), [["7", "Bob"]], ["missing"])).toBe(expected);
  });
});

describe("parseDelimited", () => {
  it.each<[string, string, string[][]]>([
    ["quoted line break", 'a,"x\ny"\n', [["a", "x\ny"]]],
    ["quote inside an unquoted field", 'ab"c,d', [['ab"c', "d"]]],
    ["text after a closing quote", '"ab"cd,e', [["abcd", "e"]]],
    ["escaped quotes", '"say ""hi""",x', [['say "hi"', "x"]]],
    ["blank lines and a trailing line break", "a,b\n\n\r\nc,d\r\n", [["a", "b"], ["c", "d"]]],
    ["CRLF as one line end", "a\r\nb\rc", [["a"], ["b"], ["c"]]],
    ["empty fields", ",,\n", [["", "", ""]]],
    ["byte-order mark", "\uFEFFid,name\n1,x", [["id", "name"], ["1", "x"]]],
    ["last line without a break", "a,b", [["a", "b"]]],
    ["trailing delimiter", "a,", [["a", ""]]],
    ["unterminated quote keeps the rest", '"abc\ndef', [["abc\ndef"]]],
    ["empty text", "", []],
    ["quoted empty line", '""', [[""]]],
  ])("%s", (_name, text, expected) => {
    expect(parseDelimited(text)).toEqual(expected);
  });

  it("reads with another delimiter", () => {
    expect(parseDelimited("a\tb,c\n", "\t")).toEqual([["a", "b,c"]]);
  });
});

describe("guessDelimiter", () => {
  it.each([
    ["a;b;c,d\n1,2,3,4,5", ";"],
    ["abc\nx,y", ","],
    ["a,b;c", ","],
    ["a\tb\tc|d", "\t"],
    ["a|b|c\r\n", "|"],
    ["", ","],
  ])("%j → %j", (text, expected) => {
    expect(guessDelimiter(text)).toBe(expected);
  });
});
