// Row lists: what the grid and the row writers read rows from. A list is either an ordinary array of rows or a
// `RowList` that builds its rows when asked (a packed page, the display rows over it), so that a page of
// 100,000 rows is never copied or held as 100,000 arrays.
//
//   Rows<T>                  an array of rows or a RowList
//   rowAt(rows, i)           row i, or undefined outside the list
//   asRowList(rows)          the same rows as a RowList
//   mapRows(rows, f)         f of every row, in order (walks the whole list; for user-asked text only)
//   projectRows(rows, cols)  a lazy list of the given columns of every row
//   plainResult(result)      a result with every row built, for callers that read the rows as arrays
//   RowCache                 a bounded cache of built rows, so that a row shown twice is the same array

import type { Cell, PageResult, QueryResult, RowList } from "../types";

export type { RowList } from "../types";

export type Rows<T = Cell> = readonly (readonly T[])[] | RowList<T>;

export function rowAt<T>(rows: Rows<T>, i: number): readonly T[] | undefined {
  if (Array.isArray(rows)) return (rows as readonly (readonly T[])[])[i];
  const list = rows as RowList<T>;
  return Number.isInteger(i) && i >= 0 && i < list.length ? list.row(i) : undefined;
}

export function asRowList<T>(rows: Rows<T>): RowList<T> {
  if (!Array.isArray(rows)) return rows as RowList<T>;
  const array = rows as readonly (readonly T[])[];
  return { length: array.length, row: (i) => array[i] };
}

export function mapRows<T, U>(rows: Rows<T>, f: (row: readonly T[], i: number) => U): U[] {
  if (Array.isArray(rows)) return (rows as readonly (readonly T[])[]).map(f);
  const list = rows as RowList<T>;
  const out: U[] = [];
  for (let i = 0; i < list.length; i++) out.push(f(list.row(i), i));
  return out;
}

export function plainResult(result: PageResult): QueryResult {
  return Array.isArray(result.rows) ? (result as QueryResult) : { ...result, rows: mapRows(result.rows, (row) => [...row]) };
}

/** Keeps the last `capacity` rows asked for; a hit counts as a fresh use. */
export class RowCache<T> {
  private map = new Map<number, T>();
  constructor(private capacity: number) {}

  get(i: number, build: (i: number) => T): T {
    const map = this.map;
    let row = map.get(i);
    if (row !== undefined) {
      map.delete(i);
      map.set(i, row);
      return row;
    }
    row = build(i);
    map.set(i, row);
    if (map.size > this.capacity) map.delete(map.keys().next().value!);
    return row;
  }
}

/** Rows built on demand and kept in a small cache: enough for a screen of rows and its neighbours. */
export const ROW_CACHE_SIZE = 1024;

/** The given columns of every row, built when a row is read. */
export function projectRows<T>(rows: Rows<T>, columns: readonly number[]): RowList<T> {
  const list = asRowList(rows);
  const cache = new RowCache<readonly T[]>(ROW_CACHE_SIZE);
  return {
    length: list.length,
    row: (i) =>
      cache.get(i, () => {
        const full = list.row(i);
        return columns.map((c) => full[c]);
      }),
  };
}
