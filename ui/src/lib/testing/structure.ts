// Fixtures of the tests that need a table's structure: one column as table_structure reports it.
import type { ColumnInfo } from "../types";

export const columnInfo = (name: string, over: Partial<ColumnInfo> = {}): ColumnInfo => ({
  position: 1,
  name,
  dataType: "text",
  nullable: true,
  default: null,
  comment: null,
  extra: null,
  isPrimary: false,
  foreign: null,
  ...over,
});
