import { describe, expect, it } from "vitest";
import type { PageResult } from "../types";
import { exportDialogOptions, exportedRows, resultText } from "./export";

const result: PageResult = {
  columns: [
    { name: "id", typeName: "int4" },
    { name: "note", typeName: "text" },
  ],
  rows: { length: 2, row: (i: number) => [[String(i + 1), "=SUM(A1)"], ["2", null]][i] },
  affected: null,
  elapsedMs: 1,
};

describe("result export", () => {
  it("offers the format's file name, filter and extension", () => {
    expect(exportDialogOptions("sql")).toEqual({ defaultName: "result.sql", filterName: "SQL", extensions: ["sql"] });
  });
  it.each([
    ["csv", "postgres", "id,note\n1,'=SUM(A1)\n2,\n"],
    ["json", "postgres", JSON.stringify([{ id: "1", note: "=SUM(A1)" }, { id: "2", note: null }], null, 2)],
    ["sql", "mysql", "INSERT INTO `result` (`id`, `note`) VALUES (_utf8mb4 X'31', _utf8mb4 X'3D53554D28413129');\nINSERT INTO `result` (`id`, `note`) VALUES (_utf8mb4 X'32', NULL);"],
  ] as const)("writes %s from packed rows", (format, driver, text) => {
    expect(resultText(format, result, driver)).toBe(text);
  });
  it("counts with digit grouping", () => expect(exportedRows(12345)).toBe("Exported 12,345 rows"));
});
