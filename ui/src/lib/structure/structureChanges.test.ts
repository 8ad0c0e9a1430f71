import { describe, expect, it } from "vitest";
import type { ColumnInfo, IndexInfo, TableStructure } from "../types";
import {
  appliedNotice,
  buildStructureChanges,
  columnCellEdited,
  columnDrafts,
  columnGridRows,
  editColumnCell,
  editIndexCell,
  indexColumnsSql,
  indexDrafts,
  indexGridRows,
  newColumnDraft,
  newIndexDraft,
  parseYesNo,
  reviewNote,
  reviewTitle,
  toggleDrop,
  type ColumnDraft,
  type IndexDraft,
} from "./structureChanges";
import { columnInfo } from "../testing/structure";

const col = columnInfo;
const idx = (name: string, columns: string, over: Partial<IndexInfo> = {}): IndexInfo => ({
  name,
  algorithm: "BTREE",
  unique: false,
  primary: false,
  columns,
  condition: null,
  ...over,
});
const structure = (columns: ColumnInfo[], indexes: IndexInfo[] = []): TableStructure => ({
  columns,
  indexes,
  primaryKey: columns.filter((c) => c.isPrimary).map((c) => c.name),
});

const build = (driver: string, cols: readonly ColumnDraft[], idxs: readonly IndexDraft[] = []) =>
  buildStructureChanges(driver, "app", "users", cols, idxs);
const edited = (s: TableStructure, edits: [number, string, string][]) => {
  let drafts: readonly ColumnDraft[] = columnDrafts(s);
  for (const [row, field, text] of edits) drafts = editColumnCell(drafts, row, field, text);
  return drafts;
};

describe("column changes", () => {
  it("renames then sets NOT NULL on the new name (PostgreSQL)", () => {
    const drafts = edited(structure([col("a")]), [
      [0, "column_name", "b"],
      [0, "is_nullable", "no"],
    ]);
    expect(build("postgres", drafts)).toEqual([
      'ALTER TABLE "app"."users" RENAME COLUMN "a" TO "b";',
      'ALTER TABLE "app"."users" ALTER COLUMN "b" SET NOT NULL;',
    ]);
  });

  it("writes every PostgreSQL change in order on the current name", () => {
    const s = structure([col("old", { dataType: "integer", default: "0", comment: "was", nullable: false })]);
    const drafts = edited(s, [
      [0, "column_name", 'new"name'],
      [0, "data_type", "bigint"],
      [0, "is_nullable", "YES"],
      [0, "column_default", ""],
      [0, "comment", "it's"],
    ]);
    expect(build("postgres", drafts)).toEqual([
      'ALTER TABLE "app"."users" RENAME COLUMN "old" TO "new""name";',
      'ALTER TABLE "app"."users" ALTER COLUMN "new""name" TYPE bigint USING "new""name"::bigint;',
      'ALTER TABLE "app"."users" ALTER COLUMN "new""name" DROP NOT NULL;',
      'ALTER TABLE "app"."users" ALTER COLUMN "new""name" DROP DEFAULT;',
      `COMMENT ON COLUMN "app"."users"."new""name" IS E'it''s';`,
    ]);
  });

  it("sets a PostgreSQL default and clears a comment with NULL", () => {
    const drafts = edited(structure([col("c", { comment: "note" })]), [
      [0, "column_default", "now()"],
      [0, "comment", ""],
    ]);
    expect(build("postgres", drafts)).toEqual([
      'ALTER TABLE "app"."users" ALTER COLUMN "c" SET DEFAULT now();',
      'COMMENT ON COLUMN "app"."users"."c" IS NULL;',
    ]);
  });

  it("repeats the full MySQL definition for a comment-only change, its comment written for the session's SQL mode", () => {
    const s = structure([col("name", { dataType: "varchar(40)", nullable: false, default: "'x'" })]);
    const drafts = edited(s, [[0, "comment", "back\\slash 'q'"]]);
    const head = "ALTER TABLE `app`.`users` CHANGE COLUMN `name` `name` varchar(40) NOT NULL DEFAULT 'x' COMMENT ";
    expect(build("mysql", drafts)).toEqual([head + "'back\\\\slash ''q''';"]);
    // Under NO_BACKSLASH_ESCAPES a backslash stands for itself.
    expect(buildStructureChanges("mysql", "app", "users", drafts, [], false)).toEqual([head + "'back\\slash ''q''';"]);
  });

  it.each([
    ["auto_increment", " AUTO_INCREMENT"],
    ["DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3)", " ON UPDATE CURRENT_TIMESTAMP(3)"],
    ["on update current_timestamp", " ON UPDATE CURRENT_TIMESTAMP"],
    ["STORED GENERATED", ""],
  ])("keeps MySQL extra %j", (extra, kept) => {
    const s = structure([col("id", { dataType: "int", nullable: false, extra })]);
    expect(build("mysql", edited(s, [[0, "column_name", "key`id"]]))).toEqual([
      `ALTER TABLE \`app\`.\`users\` CHANGE COLUMN \`id\` \`key\`\`id\` int NOT NULL${kept};`,
    ]);
  });

  it("adds columns with their comment per driver and skips blank or dropped new ones", () => {
    let drafts: ColumnDraft[] = [];
    drafts.push({ ...newColumnDraft("postgres", drafts), comment: "c'1", default: "'d'" });
    drafts.push({ ...newColumnDraft("postgres", drafts), name: "  " });
    drafts.push({ ...newColumnDraft("postgres", drafts), dropped: true });
    expect(build("postgres", drafts)).toEqual([
      `ALTER TABLE "app"."users" ADD COLUMN "column_1" text NULL DEFAULT 'd';`,
      `COMMENT ON COLUMN "app"."users"."column_1" IS E'c''1';`,
    ]);
    const my = [{ ...newColumnDraft("mysql", []), nullable: false, comment: "c" }];
    expect(build("mysql", my)).toEqual([
      "ALTER TABLE `app`.`users` ADD COLUMN `column_1` varchar(255) NOT NULL COMMENT 'c';",
    ]);
  });

  it("drops loaded columns by their loaded name, removes new drafts, and leaves unchanged ones alone", () => {
    const drafts = [...columnDrafts(structure([col("a"), col("b")])), newColumnDraft("mysql", [])];
    const toggled = toggleDrop(drafts, [0, 2]);
    expect(toggled.map((d) => [d.name, d.dropped])).toEqual([
      ["a", true],
      ["b", false],
    ]);
    expect(build("mysql", editColumnCell(toggled, 0, "column_name", "renamed"))).toEqual([
      "ALTER TABLE `app`.`users` DROP COLUMN `a`;",
    ]);
    expect(toggleDrop(toggled, [0])[0].dropped).toBe(false);
    expect(build("postgres", columnDrafts(structure([col("a", { default: null, comment: null })])))).toEqual([]);
  });
});

describe("index changes", () => {
  it.each([
    ["a, b", '"a", "b"'],
    ['"Mixed Case", lower(email)', '"Mixed Case", lower(email)'],
    ['"we""ird"', '"we""ird"'],
    ["`x`, , y ,", '"x", "y"'],
    ["", ""],
  ])("index columns %j → %j (PostgreSQL)", (text, sql) => {
    expect(indexColumnsSql("postgres", text)).toBe(sql);
  });

  it("quotes index columns under MySQL rules", () => {
    expect(indexColumnsSql("mysql", '`a``b`, "c", d')).toBe("`a``b`, `c`, `d`");
  });

  it("drops and recreates a changed PostgreSQL index, schema-qualifying the drop", () => {
    const drafts = editIndexCell(indexDrafts(structure([], [idx("users_email", "email")])), 0, "column_name", "email, lower(name)");
    expect(build("postgres", [], drafts)).toEqual([
      'DROP INDEX "app"."users_email";',
      'CREATE INDEX "users_email" ON "app"."users" ("email", lower(name));',
    ]);
  });

  // Each case edits the one loaded index; what the grid cannot edit (method, condition, primary key) must survive.
  const pkey = idx("users_pkey", "id", { primary: true, unique: true });
  it.each<[string, string, IndexInfo, [string, string][], string[]]>([
    ["postgres", "keeps a gin method", idx("docs", "body", { algorithm: "GIN" }), [["column_name", "body, tags"]], [
      'DROP INDEX "app"."docs";',
      'CREATE INDEX "docs" ON "app"."users" USING gin ("body", "tags");',
    ]],
    ["postgres", "keeps a partial condition and an explicit btree stays unnamed", idx("live_email", "email", { unique: true, condition: "(deleted_at IS NULL)" }), [["is_unique", "no"]], [
      'DROP INDEX "app"."live_email";',
      'CREATE INDEX "live_email" ON "app"."users" ("email") WHERE (deleted_at IS NULL);',
    ]],
    ["postgres", "keeps method and condition together", idx("near", "pos", { algorithm: "GIST", condition: "(active)" }), [["index_name", "near_active"], ["column_name", "pos, area"]], [
      'DROP INDEX "app"."near";',
      'CREATE INDEX "near_active" ON "app"."users" USING gist ("pos", "area") WHERE (active);',
    ]],
    ["postgres", "quotes a method that is not a plain name", idx("odd", "a", { algorithm: 'X" (a); DROP TABLE t; --' }), [["column_name", "b"]], [
      'DROP INDEX "app"."odd";',
      'CREATE INDEX "odd" ON "app"."users" USING "x"" (a); drop table t; --" ("b");',
    ]],
    ["postgres", "renames an index in place, without a rebuild", idx("docs", "body", { algorithm: "GIN", condition: "(x > 1)" }), [["index_name", "docs new"]], [
      'ALTER INDEX "app"."docs" RENAME TO "docs new";',
    ]],
    ["postgres", "renames the primary key in place", pkey, [["index_name", "users_pk"]], [
      'ALTER TABLE "app"."users" RENAME CONSTRAINT "users_pkey" TO "users_pk";',
    ]],
    ["postgres", "swaps a primary key on other columns in one statement", pkey, [["column_name", "id, org"]], [
      'ALTER TABLE "app"."users" DROP CONSTRAINT "users_pkey", ADD CONSTRAINT "users_pkey" PRIMARY KEY ("id", "org");',
    ]],
    ["postgres", "keeps a renamed and re-keyed primary key a primary key", pkey, [["index_name", "pk"], ["column_name", "org, id"]], [
      'ALTER TABLE "app"."users" DROP CONSTRAINT "users_pkey", ADD CONSTRAINT "pk" PRIMARY KEY ("org", "id");',
    ]],
    ["mysql", "keeps a FULLTEXT index full-text", idx("ft", "title", { algorithm: "FULLTEXT" }), [["column_name", "title, body"]], [
      "ALTER TABLE `app`.`users` DROP INDEX `ft`, ADD FULLTEXT INDEX `ft` (`title`, `body`);",
    ]],
    ["mysql", "keeps a SPATIAL index spatial", idx("geo", "pos", { algorithm: "SPATIAL" }), [["index_name", "geo2"]], [
      "ALTER TABLE `app`.`users` DROP INDEX `geo`, ADD SPATIAL INDEX `geo2` (`pos`);",
    ]],
    ["mysql", "makes a FULLTEXT index a unique one when asked", idx("ft", "code", { algorithm: "FULLTEXT" }), [["is_unique", "yes"]], [
      "ALTER TABLE `app`.`users` DROP INDEX `ft`, ADD UNIQUE INDEX `ft` (`code`);",
    ]],
    ["mysql", "keeps a hash method", idx("h", "k", { algorithm: "HASH", unique: true }), [["column_name", "k, j"]], [
      "ALTER TABLE `app`.`users` DROP INDEX `h`, ADD UNIQUE INDEX `h` (`k`, `j`) USING HASH;",
    ]],
    ["mysql", "keeps a hash primary key", idx("PRIMARY", "id", { algorithm: "HASH", primary: true, unique: true }), [["column_name", "id, k"]], [
      "ALTER TABLE `app`.`users` DROP PRIMARY KEY, ADD PRIMARY KEY (`id`, `k`) USING HASH;",
    ]],
  ])("%s: a changed index %s", (driver, _what, loaded, edits, statements) => {
    let drafts: readonly IndexDraft[] = indexDrafts(structure([], [loaded]));
    for (const [field, text] of edits) drafts = editIndexCell(drafts, 0, field, text);
    expect(build(driver, [], drafts)).toEqual(statements);
  });

  it("creates a new index with the default method and no condition", () => {
    const fresh = newIndexDraft("users", [], columnDrafts(structure([col("email")])));
    expect(build("postgres", [], [fresh])).toEqual(['CREATE INDEX "users_idx_1" ON "app"."users" ("email");']);
  });

  it("drops primary keys and indexes per driver", () => {
    const pg = indexDrafts(structure([], [idx("users_pkey", "id", { primary: true, unique: true }), idx("i", "a")]));
    expect(build("postgres", [], toggleDrop(pg, [0, 1]))).toEqual([
      'ALTER TABLE "app"."users" DROP CONSTRAINT "users_pkey";',
      'DROP INDEX "app"."i";',
    ]);
    const my = indexDrafts(structure([], [idx("PRIMARY", "id", { primary: true, unique: true }), idx("i", "a")]));
    expect(build("mysql", [], toggleDrop(my, [0, 1]))).toEqual([
      "ALTER TABLE `app`.`users` DROP PRIMARY KEY;",
      "DROP INDEX `i` ON `app`.`users`;",
    ]);
  });

  it("creates new indexes only when named and keyed", () => {
    const cols = columnDrafts(structure([col("email")]));
    const a = newIndexDraft("users", [], cols);
    expect(a).toMatchObject({ name: "users_idx_1", columns: "email", unique: false });
    const drafts: IndexDraft[] = [
      { ...a, unique: true },
      { ...newIndexDraft("users", [a], []), columns: " , " },
      { ...a, name: " " },
      { ...a, dropped: true },
    ];
    expect(build("mysql", [], drafts)).toEqual(["CREATE UNIQUE INDEX `users_idx_1` ON `app`.`users` (`email`);"]);
  });

  it("writes nothing for a loaded index edited into one that cannot exist, so it is not lost", () => {
    const loaded = indexDrafts(structure([], [idx("i", "a")]));
    expect(build("mysql", [], editIndexCell(loaded, 0, "column_name", ""))).toEqual([]);
    expect(build("mysql", [], editIndexCell(loaded, 0, "index_name", " "))).toEqual([]);
    expect(build("mysql", [], editIndexCell(loaded, 0, "is_unique", "yes"))).toEqual([
      "ALTER TABLE `app`.`users` DROP INDEX `i`, ADD UNIQUE INDEX `i` (`a`);",
    ]);
  });

  it("changes a MySQL index in one ALTER TABLE, so a failing add leaves the old index in place", () => {
    const s = structure([], [idx("PRIMARY", "id", { primary: true, unique: true }), idx("by_name", "name")]);
    let drafts = editIndexCell(indexDrafts(s), 1, "index_name", "by_name_email");
    drafts = editIndexCell(drafts, 1, "column_name", "name, `e``mail`, lower(x)");
    drafts = editIndexCell(drafts, 0, "column_name", "id, name");
    expect(build("mysql", [], drafts)).toEqual([
      "ALTER TABLE `app`.`users` DROP PRIMARY KEY, ADD PRIMARY KEY (`id`, `name`);",
      "ALTER TABLE `app`.`users` DROP INDEX `by_name`, ADD INDEX `by_name_email` (`name`, `e``mail`, lower(x));",
    ]);
    // A primary key given another name becomes an ordinary index of that name, still in one statement.
    expect(build("mysql", [], editIndexCell(indexDrafts(s), 0, "index_name", "k"))).toEqual([
      "ALTER TABLE `app`.`users` DROP PRIMARY KEY, ADD UNIQUE INDEX `k` (`id`);",
    ]);
  });

  it("puts column changes before index changes", () => {
    const s = structure([col("a")], [idx("i", "a")]);
    const stmts = build("postgres", toggleDrop(columnDrafts(s), [0]), toggleDrop(indexDrafts(s), [0]));
    expect(stmts).toEqual(['ALTER TABLE "app"."users" DROP COLUMN "a";', 'DROP INDEX "app"."i";']);
  });
});

describe("grids and texts", () => {
  it.each([
    ["Yes", true],
    [" TRUE ", true],
    ["t", true],
    ["1", true],
    ["y", true],
    ["no", false],
    ["null", false],
    ["", false],
  ])("parseYesNo(%j) = %s", (text, expected) => {
    expect(parseYesNo(text)).toBe(expected);
  });

  it("builds the columns grid rows and marks changed fields", () => {
    const s = structure([
      col("id", { isPrimary: true, extra: "identity", nullable: false }),
      col("org", { foreign: { schema: "app", table: "orgs", column: "id" }, default: "1" }),
    ]);
    const kept = edited(s, [[1, "comment", "x"]]);
    const drafts = [...kept, newColumnDraft("postgres", kept)];
    expect(columnGridRows(drafts)).toEqual([
      ["1", "id", "text", "NO", "PRI", null, null, "identity", null],
      ["2", "org", "text", "YES", "FK", "orgs(id)", "1", null, "x"],
      ["3", "column_3", "text", "YES", null, null, null, null, null],
    ]);
    expect(columnCellEdited(drafts[1], "comment")).toBe(true);
    expect(columnCellEdited(drafts[1], "column_name")).toBe(false);
    expect(columnCellEdited(drafts[2], "comment")).toBe(false);
    expect(editColumnCell(drafts, 0, "key", "X")).toBe(drafts);
  });

  it("builds the indexes grid rows", () => {
    const drafts = [...indexDrafts(structure([], [idx("p", "id", { primary: true, unique: true, condition: "id > 0", algorithm: "HASH" })])), newIndexDraft("t", [], [])];
    expect(indexGridRows(drafts)).toEqual([
      ["p", "HASH", "TRUE", "TRUE", "id", "id > 0"],
      ["t_idx_1", "BTREE", "FALSE", "FALSE", "", null],
    ]);
  });

  it("words the review", () => {
    expect(reviewTitle(1, "users")).toBe("Apply 1 structure change to users?");
    expect(reviewTitle(3, "users")).toBe("Apply 3 structure changes to users?");
    expect(appliedNotice(2)).toBe("2 structure changes applied");
    expect(reviewNote("mysql")).toBe("MySQL applies DDL immediately; statements run in order.");
    expect(reviewNote("postgres")).toBe("Runs in one transaction.");
  });
});
