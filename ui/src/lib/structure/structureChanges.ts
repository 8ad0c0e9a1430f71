// The structure editor's drafts and the DDL they turn into, per driver. Identifiers and comments are quoted by
// the session's dialect record, comments for the session's reading of backslashes (`backslashEscapes`, from
// the dialect's quoting query); data types and defaults are SQL text typed by the user and go in as typed.
//
//   ColumnDraft, IndexDraft; columnDrafts(structure), indexDrafts(structure)
//   newColumnDraft(driver, drafts), newIndexDraft(table, indexDrafts, columnDrafts)
//   buildStructureChanges(driver, schema, table, columns, indexes, backslashEscapes?) → statements, in draft order (a changed
//     MySQL index is one ALTER TABLE that drops and adds it, so a failing add cannot lose the old index; on
//     PostgreSQL a renamed index is renamed in place, and a changed primary key is swapped in one ALTER TABLE)
//   columnChanged(d), indexChanged(d), indexColumnsSql(driver, text)
//   COLUMN_GRID_COLUMNS, columnGridRows(drafts), INDEX_GRID_COLUMNS, indexGridRows(drafts)
//   editColumnCell(drafts, row, gridColumn, text), editIndexCell(…), columnCellEdited(draft, gridColumn)
//   toggleDrop(drafts, rows)        loaded drafts toggle `dropped`, new ones are removed
//   parseYesNo(text), reviewTitle(n, table), appliedNotice(n), reviewNote(driver)

import { dialectOf, type Dialect } from "../sql/dialect";
import type { Cell, ColumnInfo, ColumnMeta, Driver, IndexInfo, TableStructure } from "../types";

export interface ColumnDraft {
  original: ColumnInfo | null;
  name: string;
  dataType: string;
  nullable: boolean;
  default: string | null;
  comment: string | null;
  dropped: boolean;
}

export interface IndexDraft {
  original: IndexInfo | null;
  name: string;
  /** Key columns or expressions separated by commas. */
  columns: string;
  unique: boolean;
  dropped: boolean;
}

export const columnDrafts = (s: TableStructure): ColumnDraft[] =>
  s.columns.map((c) => ({
    original: c,
    name: c.name,
    dataType: c.dataType,
    nullable: c.nullable,
    default: c.default ?? null,
    comment: c.comment ?? null,
    dropped: false,
  }));

export const indexDrafts = (s: TableStructure): IndexDraft[] =>
  s.indexes.map((i) => ({ original: i, name: i.name, columns: i.columns, unique: i.unique, dropped: false }));

export function newColumnDraft(driver: string, drafts: readonly ColumnDraft[]): ColumnDraft {
  return {
    original: null,
    name: `column_${drafts.length + 1}`,
    dataType: dialectOf(driver).newColumnType,
    nullable: true,
    default: null,
    comment: null,
    dropped: false,
  };
}

export function newIndexDraft(table: string, indexes: readonly IndexDraft[], columns: readonly ColumnDraft[]): IndexDraft {
  return {
    original: null,
    name: `${table}_idx_${indexes.length + 1}`,
    columns: columns[0]?.name ?? "",
    unique: false,
    dropped: false,
  };
}

export const parseYesNo = (text: string) => ["y", "yes", "true", "1", "t"].includes(text.trim().toLowerCase());

const filled = (s: string | null): s is string => s !== null && s !== "";

export function columnChanged(d: ColumnDraft): boolean {
  const o = d.original;
  if (!o) return false;
  return (
    d.dropped ||
    d.name !== o.name ||
    d.dataType !== o.dataType ||
    d.nullable !== o.nullable ||
    d.default !== (o.default ?? null) ||
    d.comment !== (o.comment ?? null)
  );
}

export function indexChanged(d: IndexDraft): boolean {
  const o = d.original;
  if (!o) return false;
  return d.dropped || d.name !== o.name || d.columns !== o.columns || d.unique !== o.unique;
}

function unquotePart(part: string): string {
  for (const q of ['"', "`"]) {
    // A fully quoted name loses its quotes, and its doubled quote characters become single again.
    if (part.length >= 2 && part.startsWith(q) && part.endsWith(q)) {
      const inner = part.slice(1, -1);
      if (!inner.split(q + q).join("").includes(q)) return inner.split(q + q).join(q);
    }
  }
  let p = part;
  if (p.startsWith('"') || p.startsWith("`")) p = p.slice(1);
  if (p.endsWith('"') || p.endsWith("`")) p = p.slice(0, -1);
  return p;
}

/** The key-part list of an index: expressions (anything holding "(") as typed, names quoted. */
export function indexColumnParts(driver: string, text: string): string[] {
  return text
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map((p) => (p.includes("(") ? p : dialectOf(driver).quoteIdent(unquotePart(p))));
}

export const indexColumnsSql = (driver: string, text: string) => indexColumnParts(driver, text).join(", ");

function columnDefinition(dialect: Dialect, d: ColumnDraft): string {
  let def = `${dialect.quoteIdent(d.name)} ${d.dataType}${d.nullable ? " NULL" : " NOT NULL"}`;
  if (filled(d.default)) def += ` DEFAULT ${d.default}`;
  return def;
}

const ON_UPDATE = /on\s+update\s+(current_timestamp(?:\(\s*\d*\s*\))?)/i;

function mysqlExtra(extra: string | null): string {
  if (!extra) return "";
  let out = /auto_increment/i.test(extra) ? " AUTO_INCREMENT" : "";
  const m = ON_UPDATE.exec(extra);
  if (m) out += ` ON UPDATE ${m[1].toUpperCase()}`;
  return out;
}

// PostgreSQL reports the access method in upper case; btree is what CREATE INDEX uses when none is named.
function pgUsing(dialect: Dialect, o: IndexInfo | null): string {
  const method = (o?.algorithm ?? "").toLowerCase();
  if (method === "" || method === "btree") return "";
  return ` USING ${/^[a-z_][a-z0-9_]*$/.test(method) ? method : dialect.quoteIdent(method)}`;
}

// MySQL's index kinds that are a keyword of their own rather than a method.
function mysqlIndexKind(algorithm: string): string | null {
  const a = algorithm.toUpperCase();
  return a === "FULLTEXT" || a === "SPATIAL" ? `${a} INDEX` : null;
}

// A hash index is named, so that a re-created one does not fall back to the engine's default method.
const mysqlUsing = (o: IndexInfo | null) => (o?.algorithm.toUpperCase() === "HASH" ? " USING HASH" : "");

/** Where the table's statements go: the qualified table `t`, its schema, the session's dialect and settings. */
interface Target {
  dialect: Dialect;
  backslashEscapes: boolean;
  schema: string;
  t: string;
}

/** The statements that differ between the servers' DDL. */
interface DdlWriter {
  addColumn(x: Target, d: ColumnDraft): string[];
  /** a kept loaded column whose fields changed */
  changeColumn(x: Target, o: ColumnInfo, d: ColumnDraft): string[];
  dropIndex(x: Target, o: IndexInfo): string;
  /** CREATE INDEX from its head ("CREATE [UNIQUE] INDEX name ON t") and key parts */
  createIndex(x: Target, head: string, d: IndexDraft, parts: readonly string[]): string;
  /** a loaded index whose name, columns or uniqueness changed; `create` is its CREATE INDEX */
  changeIndex(x: Target, o: IndexInfo, d: IndexDraft, create: string): string[];
}

// Comments go where a plain string constant is due.
const literalOf = (x: Target, text: string) => x.dialect.plainLiteral(text, x.backslashEscapes);

const MYSQL_DDL: DdlWriter = {
  addColumn: (x, d) => {
    const comment = filled(d.comment) ? ` COMMENT ${literalOf(x, d.comment)}` : "";
    return [`ALTER TABLE ${x.t} ADD COLUMN ${columnDefinition(x.dialect, d)}${comment};`];
  },
  changeColumn: (x, o, d) => {
    const comment = filled(d.comment) ? ` COMMENT ${literalOf(x, d.comment)}` : "";
    return [`ALTER TABLE ${x.t} CHANGE COLUMN ${x.dialect.quoteIdent(o.name)} ${columnDefinition(x.dialect, d)}${mysqlExtra(o.extra)}${comment};`];
  },
  dropIndex: (x, o) => (o.name === "PRIMARY" ? `ALTER TABLE ${x.t} DROP PRIMARY KEY;` : `DROP INDEX ${x.dialect.quoteIdent(o.name)} ON ${x.t};`),
  createIndex: (_x, head, _d, parts) => `${head} (${parts.join(", ")});`,
  changeIndex: (x, o, d) => {
    // MySQL runs DDL outside any transaction: as two statements, a failing CREATE would leave the index
    // dropped. One ALTER TABLE drops and adds together or not at all. The primary key keeps being the primary
    // key under its own name, and a loaded index keeps its hash method, and its kind (FULLTEXT, SPATIAL) unless
    // the user makes it unique.
    const q = (n: string) => x.dialect.quoteIdent(n);
    const cols = indexColumnParts(x.dialect.driver, d.columns).join(", ");
    const using = mysqlUsing(d.original);
    let add: string;
    if (d.original?.primary && d.name === "PRIMARY") add = `ADD PRIMARY KEY (${cols})${using}`;
    else {
      const kind = d.original && !d.unique ? mysqlIndexKind(d.original.algorithm) : null;
      add = `ADD ${kind ?? (d.unique ? "UNIQUE INDEX" : "INDEX")} ${q(d.name)} (${cols})${using}`;
    }
    return [`ALTER TABLE ${x.t} ${o.name === "PRIMARY" ? "DROP PRIMARY KEY" : `DROP INDEX ${q(o.name)}`}, ${add};`];
  },
};

const POSTGRES_DDL: DdlWriter = {
  addColumn: (x, d) => {
    const out = [`ALTER TABLE ${x.t} ADD COLUMN ${columnDefinition(x.dialect, d)};`];
    if (filled(d.comment)) out.push(`COMMENT ON COLUMN ${x.t}.${x.dialect.quoteIdent(d.name)} IS ${literalOf(x, d.comment)};`);
    return out;
  },
  changeColumn: (x, o, d) => {
    const { t } = x;
    const q = (n: string) => x.dialect.quoteIdent(n);
    const out: string[] = [];
    let current = o.name;
    if (d.name !== o.name) {
      out.push(`ALTER TABLE ${t} RENAME COLUMN ${q(o.name)} TO ${q(d.name)};`);
      current = d.name;
    }
    const c = q(current);
    if (d.dataType !== o.dataType) {
      out.push(`ALTER TABLE ${t} ALTER COLUMN ${c} TYPE ${d.dataType} USING ${c}::${d.dataType};`);
    }
    if (d.nullable !== o.nullable) {
      out.push(`ALTER TABLE ${t} ALTER COLUMN ${c} ${d.nullable ? "DROP NOT NULL" : "SET NOT NULL"};`);
    }
    if (d.default !== (o.default ?? null)) {
      out.push(
        filled(d.default)
          ? `ALTER TABLE ${t} ALTER COLUMN ${c} SET DEFAULT ${d.default};`
          : `ALTER TABLE ${t} ALTER COLUMN ${c} DROP DEFAULT;`,
      );
    }
    if (d.comment !== (o.comment ?? null)) {
      out.push(`COMMENT ON COLUMN ${t}.${c} IS ${filled(d.comment) ? literalOf(x, d.comment) : "NULL"};`);
    }
    return out;
  },
  dropIndex: (x, o) => {
    const q = (n: string) => x.dialect.quoteIdent(n);
    return o.primary ? `ALTER TABLE ${x.t} DROP CONSTRAINT ${q(o.name)};` : `DROP INDEX ${q(x.schema)}.${q(o.name)};`;
  },
  // A draft made from a loaded index keeps what the grid does not edit: its method and its partial condition.
  createIndex: (x, head, d, parts) => {
    const condition = d.original?.condition ?? null;
    return `${head}${pgUsing(x.dialect, d.original)} (${parts.join(", ")})${filled(condition) ? ` WHERE ${condition}` : ""};`;
  },
  changeIndex: (x, o, d, create) => {
    const q = (n: string) => x.dialect.quoteIdent(n);
    const renamedOnly = d.columns === o.columns && d.unique === o.unique;
    if (o.primary) {
      // The primary key stays the primary key: renamed in place, or swapped in one statement. Foreign keys that
      // point at it keep it from being dropped, and then the statement fails instead of leaving the table without it.
      return [
        renamedOnly
          ? `ALTER TABLE ${x.t} RENAME CONSTRAINT ${q(o.name)} TO ${q(d.name)};`
          : `ALTER TABLE ${x.t} DROP CONSTRAINT ${q(o.name)}, ADD CONSTRAINT ${q(d.name)} PRIMARY KEY (${indexColumnsSql(x.dialect.driver, d.columns)});`,
      ];
    }
    if (renamedOnly) return [`ALTER INDEX ${q(x.schema)}.${q(o.name)} RENAME TO ${q(d.name)};`];
    return [POSTGRES_DDL.dropIndex(x, o), create];
  },
};

const DDL: Readonly<Record<Driver, DdlWriter>> = { postgres: POSTGRES_DDL, mysql: MYSQL_DDL };

export function buildStructureChanges(
  driver: string,
  schema: string,
  table: string,
  columns: readonly ColumnDraft[],
  indexes: readonly IndexDraft[],
  backslashEscapes = true,
): string[] {
  const dialect = dialectOf(driver);
  const ddl = DDL[dialect.driver];
  const q = (name: string) => dialect.quoteIdent(name);
  const x: Target = { dialect, backslashEscapes, schema, t: `${q(schema)}.${q(table)}` };
  const out: string[] = [];

  for (const d of columns) {
    const o = d.original;
    if (!o) {
      if (d.dropped || d.name.trim() === "") continue;
      out.push(...ddl.addColumn(x, d));
      continue;
    }
    if (d.dropped) {
      out.push(`ALTER TABLE ${x.t} DROP COLUMN ${q(o.name)};`);
      continue;
    }
    if (columnChanged(d)) out.push(...ddl.changeColumn(x, o, d));
  }

  // Null when the draft cannot make an index (blank name or no key part): nothing is written for it.
  const createIndex = (d: IndexDraft): string | null => {
    const parts = indexColumnParts(driver, d.columns);
    if (d.name.trim() === "" || parts.length === 0) return null;
    return ddl.createIndex(x, `CREATE ${d.unique ? "UNIQUE INDEX" : "INDEX"} ${q(d.name)} ON ${x.t}`, d, parts);
  };

  for (const d of indexes) {
    const o = d.original;
    if (!o) {
      const create = d.dropped ? null : createIndex(d);
      if (create) out.push(create);
      continue;
    }
    if (d.dropped) {
      out.push(ddl.dropIndex(x, o));
      continue;
    }
    if (!indexChanged(d)) continue;
    // Dropping without a usable replacement would lose the index; such a draft waits until it is complete.
    const create = createIndex(d);
    if (create) out.push(...ddl.changeIndex(x, o, d, create));
  }
  return out;
}

// ---- the two grids of the structure view ----

const meta = (name: string, typeName = "text"): ColumnMeta => ({ name, typeName });

export const COLUMN_GRID_COLUMNS: ColumnMeta[] = [
  meta("#", "integer"),
  meta("column_name"),
  meta("data_type"),
  meta("is_nullable"),
  meta("key"),
  meta("foreign_key"),
  meta("column_default"),
  meta("extra"),
  meta("comment"),
];

export const INDEX_GRID_COLUMNS: ColumnMeta[] = [
  meta("index_name"),
  meta("index_algorithm"),
  meta("is_unique"),
  meta("is_primary"),
  meta("column_name"),
  meta("condition"),
];

export function columnGridRows(drafts: readonly ColumnDraft[]): Cell[][] {
  return drafts.map((d, i) => {
    const o = d.original;
    const key = o?.isPrimary ? "PRI" : o?.foreign ? "FK" : null;
    const fk = o?.foreign ? `${o.foreign.table}(${o.foreign.column})` : null;
    return [String(i + 1), d.name, d.dataType, d.nullable ? "YES" : "NO", key, fk, d.default, o?.extra ?? null, d.comment];
  });
}

export function indexGridRows(drafts: readonly IndexDraft[]): Cell[][] {
  return drafts.map((d) => [
    d.name,
    d.original?.algorithm ?? "BTREE",
    d.unique ? "TRUE" : "FALSE",
    d.original?.primary ? "TRUE" : "FALSE",
    d.columns,
    d.original?.condition ?? null,
  ]);
}

export const EDITABLE_COLUMN_CELLS = ["column_name", "data_type", "is_nullable", "column_default", "comment"];
export const EDITABLE_INDEX_CELLS = ["index_name", "is_unique", "column_name"];

const orNull = (text: string) => (text === "" ? null : text);

function replaceAt<T>(list: readonly T[], i: number, item: T): T[] {
  const out = list.slice();
  out[i] = item;
  return out;
}

/** One edit in the columns grid; a cell that is not editable leaves the drafts as they are. */
export function editColumnCell(drafts: readonly ColumnDraft[], row: number, gridColumn: string, text: string): readonly ColumnDraft[] {
  const d = drafts[row];
  if (!d) return drafts;
  switch (gridColumn) {
    case "column_name":
      return replaceAt(drafts, row, { ...d, name: text });
    case "data_type":
      return replaceAt(drafts, row, { ...d, dataType: text });
    case "is_nullable":
      return replaceAt(drafts, row, { ...d, nullable: parseYesNo(text) });
    case "column_default":
      return replaceAt(drafts, row, { ...d, default: orNull(text) });
    case "comment":
      return replaceAt(drafts, row, { ...d, comment: orNull(text) });
  }
  return drafts;
}

export function editIndexCell(drafts: readonly IndexDraft[], row: number, gridColumn: string, text: string): readonly IndexDraft[] {
  const d = drafts[row];
  if (!d) return drafts;
  switch (gridColumn) {
    case "index_name":
      return replaceAt(drafts, row, { ...d, name: text });
    case "is_unique":
      return replaceAt(drafts, row, { ...d, unique: parseYesNo(text) });
    case "column_name":
      return replaceAt(drafts, row, { ...d, columns: text });
  }
  return drafts;
}

/** Whether a kept loaded column shows `gridColumn` as an edited cell. */
export function columnCellEdited(d: ColumnDraft, gridColumn: string): boolean {
  const o = d.original;
  if (!o || d.dropped) return false;
  switch (gridColumn) {
    case "column_name":
      return d.name !== o.name;
    case "data_type":
      return d.dataType !== o.dataType;
    case "is_nullable":
      return d.nullable !== o.nullable;
    case "column_default":
      return d.default !== (o.default ?? null);
    case "comment":
      return d.comment !== (o.comment ?? null);
  }
  return false;
}

/** Drafts made from the table toggle their drop mark; new drafts are removed. */
export function toggleDrop<T extends { original: unknown; dropped: boolean }>(drafts: readonly T[], rows: readonly number[]): T[] {
  const picked = new Set(rows);
  const out: T[] = [];
  drafts.forEach((d, i) => {
    if (!picked.has(i)) out.push(d);
    else if (d.original) out.push({ ...d, dropped: !d.dropped });
  });
  return out;
}

const s = (n: number) => (n === 1 ? "" : "s");
export const reviewTitle = (n: number, table: string) => `Apply ${n} structure change${s(n)} to ${table}?`;
export const appliedNotice = (n: number) => `${n} structure change${s(n)} applied`;
export const reviewNote = (driver: string) =>
  dialectOf(driver).transactionalDdl ? "Runs in one transaction." : "MySQL applies DDL immediately; statements run in order.";
