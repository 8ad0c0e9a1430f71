import { describe, expect, it } from "vitest";
import { rowAt } from "../grid/rowList";
import type { Cell, RowList } from "../types";
import { PackedRows, packQueryResults, packTablePage, scanRowOffsets } from "./packedPage";

const allRows = (rows: RowList | Cell[][]): unknown[] =>
  Array.from({ length: rows.length }, (_, i) => rowAt(rows as RowList, i));

/** A page as the core writes it, with its rows as given. */
function reply(rowsJson: string, extra = ""): string {
  return (
    `{"result":{"columns":[{"name":"a","typeName":"text"},{"name":"b","typeName":"int4"}],"rows":${rowsJson},` +
    `"affected":null,"elapsedMs":1.5},"total":42,"estimated":true,"sql":"SELECT \\"a\\" FROM t"${extra}}`
  );
}

/** The packed page read back in full must equal JSON.parse of the same text. */
function expectSameAsParse(text: string) {
  const page = packTablePage(text);
  expect(page.result.rows).toBeInstanceOf(PackedRows);
  const parsed = JSON.parse(text);
  expect({ ...page, result: { ...page.result, rows: allRows(page.result.rows) } }).toEqual(parsed);
}

describe("packTablePage", () => {
  it.each([
    ["plain text and nulls", `[["1","x"],["2",null],[null,null]]`],
    ["quotes and backslashes", String.raw`[["say \"hi\"","C:\\dir\\"],["\\","\\\""],["\"","\\\\"]]`],
    ["escaped unicode and control escapes", String.raw`[["\u00e9\u4e2d\ud83d\ude00","\n\t\r\b\f\/"],["\u0022","\u005c"]]`],
    ["brackets, braces, commas and colons inside strings", `[["],[","}{"],["[[[","]]]"],[",,:,","{\\"a\\":1}"]]`],
    ["numbers, booleans and nested values", `[[1,-2.5e-3],[true,false],[[1,["x]"]],{"k":["]"]}],[{},[]]]`],
    ["non-ASCII text as it stands", `[["zoë","東京"],["😀 emoji","ñ"]]`],
    ["white space between tokens", `[ [ "a" , "b" ] ,\n\t[ null,"c" ] ]`],
    ["empty rows", `[[],[]]`],
    ["no rows", `[]`],
    ["no rows, with space", `[ \n ]`],
  ])("agrees with JSON.parse: %s", (_, rows) => {
    expectSameAsParse(reply(rows));
  });

  it("agrees with JSON.parse on members in another order and on unknown members", () => {
    expectSameAsParse(`{"sql":"x","result":{"rows":[["a"]],"columns":[],"extra":{"rows":[1]}},"rows":[["not these"]],"total":1}`);
  });

  it("builds a row when it is read and gives the same array when it is read again", () => {
    const page = packTablePage(reply(`[["1","a"],["2","b"],["3","c"]]`));
    const rows = page.result.rows as RowList;
    expect(rows.length).toBe(3);
    expect(rows.row(2)).toEqual(["3", "c"]);
    expect(rows.row(2)).toBe(rows.row(2));
    expect(rowAt(rows, 3)).toBeUndefined();
    expect(rowAt(rows, -1)).toBeUndefined();
    expect(() => rows.row(3)).toThrow(RangeError);
    expect(JSON.parse(JSON.stringify(page))).toEqual(JSON.parse(reply(`[["1","a"],["2","b"],["3","c"]]`)));
  });

  it("scans many rows and reads any of them", () => {
    const n = 5000;
    const rows = Array.from({ length: n }, (_, i) => [String(i), i % 7 === 0 ? null : `v"${i}\\`, "[" + i + "]"]);
    const page = packTablePage(reply(JSON.stringify(rows)));
    const packed = page.result.rows as RowList;
    expect(packed.length).toBe(n);
    for (const i of [0, 1, 1023, 1024, 2047, 2048, 4999]) expect(packed.row(i)).toEqual(rows[i]);
  });

  it("parses text of another shape as it stands", () => {
    for (const text of [`{"result":{"columns":[]},"total":0}`, `{"result":[1]}`, `"an error"`, `{"result":{"rows":null}}`]) {
      expect(packTablePage(text)).toEqual(JSON.parse(text));
    }
  });

  it("throws JSON.parse's error for text that is not JSON", () => {
    for (const text of [``, `{"result":{"rows":[["a"]]`, `{"result":{"rows":[["a]]}}`, `{"result":{"rows":[]}} x`]) {
      expect(() => packTablePage(text)).toThrow(SyntaxError);
    }
  });

  it("keeps a __proto__ member a member", () => {
    const page = packTablePage(`{"__proto__":{"x":1},"result":{"rows":[]}}`) as unknown as Record<string, unknown>;
    expect(Object.getPrototypeOf(page)).toBe(Object.prototype);
    expect(Object.keys(page)).toContain("__proto__");
  });
});

describe("scanRowOffsets", () => {
  it("finds each element of an array that starts inside a larger text", () => {
    const text = `xx[["a"],  "b\\"]" , 3,{"c":[]}]yy`;
    const scan = scanRowOffsets(text, 2);
    const parts = Array.from({ length: scan.count }, (_, i) => text.slice(scan.starts[i], scan.ends[i]));
    expect(parts).toEqual([`["a"]`, `"b\\"]"`, `3`, `{"c":[]}`]);
    expect(text.slice(scan.end)).toBe("yy");
  });
});

describe("packQueryResults", () => {
  it.each([
    ["two result sets", '[{"columns":[{"name":"a","typeName":"int4"}],"rows":[["1"],[null]],"affected":null,"elapsedMs":1.5},{"columns":[],"rows":[],"affected":3,"elapsedMs":1.5}]'],
    ["no result set", "[]"],
    ["rows holding brackets and quotes", '[{"columns":[{"name":"t","typeName":""}],"rows":[["[\\"]}"],["\\\\"]],"affected":null,"elapsedMs":0.1}]'],
  ])("reads %s as JSON.parse does", (_name, text) => {
    const packed = packQueryResults(text);
    const plain = JSON.parse(text) as { rows: Cell[][] }[];
    expect(packed).toHaveLength(plain.length);
    packed.forEach((set, i) => {
      expect(set.rows.length).toBe(plain[i].rows.length);
      for (let r = 0; r < set.rows.length; r++) expect(rowAt(set.rows, r)).toEqual(plain[i].rows[r]);
      expect(JSON.parse(JSON.stringify(set))).toEqual(plain[i]);
    });
  });
  it("parses text of another shape as it stands", () => {
    expect(packQueryResults('{"x":1}')).toEqual({ x: 1 });
    expect(packQueryResults('[{"columns":[]}]')).toEqual([{ columns: [] }]);
  });
});
