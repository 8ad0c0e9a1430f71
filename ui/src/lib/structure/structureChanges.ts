// The structure editor's drafts and the DDL they turn into, per driver. Identifiers go through quoteIdent and
// comments through quoteLiteral; data types and defaults are SQL text typed by the user and go in as typed.
//
//   ColumnDraft, IndexDraft; columnDrafts(structure), indexDrafts(structure)
//   newColumnDraft(driver, drafts), newIndexDraft(table, indexDrafts, columnDrafts)
//   buildStructureChanges(driver, schema, table, columns, indexes) → statements, in draft order (a changed
//     MySQL index is one ALTER TABLE that drops and adds it, so a failing add cannot lose the old index; on
//     PostgreSQL a renamed index is renamed in place, and a changed primary key is swapped in one ALTER TABLE)
//   columnChanged(d), indexChanged(d), indexColumnsSql(driver, text)
//   COLUMN_GRID_COLUMNS, columnGridRows(drafts), INDEX_GRID_COLUMNS, indexGridRows(drafts)
//   editColumnCell(drafts, row, gridColumn, text), editIndexCell(…), columnCellEdited(draft, gridColumn)
//   toggleDrop(drafts, rows)        loaded drafts toggle `dropped`, new ones are removed
//   parseYesNo(text), reviewTitle(n, table), appliedNotice(n), reviewNote(driver)

import { quoteIdent, quoteLiteral } from "../formats/rowFormats";
import type { Cell, ColumnInfo, ColumnMeta, IndexInfo, TableStructure } from "../types";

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
    dataType: driver === "mysql" ? "varchar(255)" : "text",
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
    .map((p) => (p.includes("(") ? p : quoteIdent(driver, unquotePart(p))));
}

export const indexColumnsSql = (driver: string, text: string) => indexColumnParts(driver, text).join(", ");

function columnDefinition(driver: string, d: ColumnDraft): string {
  let def = `${quoteIdent(driver, d.name)} ${d.dataType}${d.nullable ? " NULL" : " NOT NULL"}`;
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
function pgUsing(o: IndexInfo | null): string {
  const method = (o?.algorithm ?? "").toLowerCase();
  if (method === "" || method === "btree") return "";
  return ` USING ${/^[a-z_][a-z0-9_]*$/.test(method) ? method : quoteIdent("postgres", method)}`;
}

// MySQL's index kinds that are a keyword of their own rather than a method.
function mysqlIndexKind(algorithm: string): string | null {
  const a = algorithm.toUpperCase();
  return a === "FULLTEXT" || a === "SPATIAL" ? `${a} INDEX` : null;
}

// A hash index is named, so that a re-created one does not fall back to the engine's default method.
const mysqlUsing = (o: IndexInfo | null) => (o?.algorithm.toUpperCase() === "HASH" ? " USING HASH" : "");

export function buildStructureChanges(
  driver: string,
  schema: string,
  table: string,
  columns: readonly ColumnDraft[],
  indexes: readonly IndexDraft[],
): string[] {
  const my = driver === "mysql";
  const q = (name: string) => quoteIdent(driver, name);
  const t = `${q(schema)}.${q(table)}`;
  const out: string[] = [];

  for (const d of columns) {
    const o = d.original;
    if (!o) {
      if (d.dropped || d.name.trim() === "") continue;
      if (my) {
        const comment = filled(d.comment) ? ` COMMENT ${quoteLiteral(driver, d.comment)}` : "";
        out.push(`ALTER TABLE ${t} ADD COLUMN ${columnDefinition(driver, d)}${comment};`);
      } else {
        out.push(`ALTER TABLE ${t} ADD COLUMN ${columnDefinition(driver, d)};`);
        if (filled(d.comment)) out.push(`COMMENT ON COLUMN ${t}.${q(d.name)} IS ${quoteLiteral(driver, d.comment)};`);
      }
      continue;
    }
    if (d.dropped) {
      out.push(`ALTER TABLE ${t} DROP COLUMN ${q(o.name)};`);
      continue;
    }
    if (!columnChanged(d)) continue;
    if (my) {
      const comment = filled(d.comment) ? ` COMMENT ${quoteLiteral(driver, d.comment)}` : "";
      out.push(`ALTER TABLE ${t} CHANGE COLUMN ${q(o.name)} ${columnDefinition(driver, d)}${mysqlExtra(o.extra)}${comment};`);
      continue;
    }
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
      out.push(`COMMENT ON COLUMN ${t}.${c} IS ${filled(d.comment) ? quoteLiteral(driver, d.comment) : "NULL"};`);
    }
  }

  const dropIndex = (o: IndexInfo) => {
    if (my) return o.name === "PRIMARY" ? `ALTER TABLE ${t} DROP PRIMARY KEY;` : `DROP INDEX ${q(o.name)} ON ${t};`;
    return o.primary ? `ALTER TABLE ${t} DROP CONSTRAINT ${q(o.name)};` : `DROP INDEX ${q(schema)}.${q(o.name)};`;
  };
  // Null when the draft cannot make an index (blank name or no key part): nothing is written for it. On PostgreSQL
  // a draft made from a loaded index keeps what the grid does not edit: its method and its partial condition.
  const createIndex = (d: IndexDraft): string | null => {
    const parts = indexColumnParts(driver, d.columns);
    if (d.name.trim() === "" || parts.length === 0) return null;
    const head = `CREATE ${d.unique ? "UNIQUE INDEX" : "INDEX"} ${q(d.name)} ON ${t}`;
    if (my) return `${head} (${parts.join(", ")});`;
    const condition = d.original?.condition ?? null;
    return `${head}${pgUsing(d.original)} (${parts.join(", ")})${filled(condition) ? ` WHERE ${condition}` : ""};`;
  };

  // The ADD clause of a MySQL ALTER TABLE; the primary key keeps being the primary key under its own name, and a
  // loaded index keeps its hash method, and its kind (FULLTEXT, SPATIAL) unless the user makes it unique.
  const addIndex = (d: IndexDraft) => {
    const cols = indexColumnParts(driver, d.columns).join(", ");
    const using = mysqlUsing(d.original);
    if (d.original?.primary && d.name === "PRIMARY") return `ADD PRIMARY KEY (${cols})${using}`;
    const kind = d.original && !d.unique ? mysqlIndexKind(d.original.algorithm) : null;
    return `ADD ${kind ?? (d.unique ? "UNIQUE INDEX" : "INDEX")} ${q(d.name)} (${cols})${using}`;
  };

  for (const d of indexes) {
    const o = d.original;
    if (!o) {
      const create = d.dropped ? null : createIndex(d);
      if (create) out.push(create);
      continue;
    }
    if (d.dropped) {
      out.push(dropIndex(o));
      continue;
    }
    if (!indexChanged(d)) continue;
    // Dropping without a usable replacement would lose the index; such a draft waits until it is complete.
    const create = createIndex(d);
    if (!create) continue;
    if (my) {
      // MySQL runs DDL outside any transaction: as two statements, a failing CREATE would leave the index
      // dropped. One ALTER TABLE drops and adds together or not at all.
      out.push(`ALTER TABLE ${t} ${o.name === "PRIMARY" ? "DROP PRIMARY KEY" : `DROP INDEX ${q(o.name)}`}, ${addIndex(d)};`);
      continue;
    }
    const renamedOnly = d.columns === o.columns && d.unique === o.unique;
    if (o.primary) {
      // The primary key stays the primary key: renamed in place, or swapped in one statement. Foreign keys that
      // point at it keep it from being dropped, and then the statement fails instead of leaving the table without it.
      out.push(
        renamedOnly
          ? `ALTER TABLE ${t} RENAME CONSTRAINT ${q(o.name)} TO ${q(d.name)};`
          : `ALTER TABLE ${t} DROP CONSTRAINT ${q(o.name)}, ADD CONSTRAINT ${q(d.name)} PRIMARY KEY (${indexColumnsSql(driver, d.columns)});`,
      );
    } else if (renamedOnly) {
      out.push(`ALTER INDEX ${q(schema)}.${q(o.name)} RENAME TO ${q(d.name)};`);
    } else {
      out.push(dropIndex(o), create);
    }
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
  driver === "mysql" ? "MySQL applies DDL immediately; statements run in order." : "Runs in one transaction.";
