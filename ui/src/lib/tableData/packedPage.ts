// A table page kept packed: the reply's JSON text with the place of every row in it. Reading a page this way
// costs one scan over the text (no value is built) and holds the text plus two offsets a row; a row becomes
// an array when it is read, and the last rows read are kept so that a row shown again is the same array.
//
//   packTablePage(text)     the page of a fetch_table reply; JSON.parse's result for text of another shape
//   PackedRows              the RowList over the text
//   scanRowOffsets(text, i) the rows of the JSON array that starts at i
//
// The scan trusts the text to be JSON (it comes from the core's serializer): it finds where values end, it
// does not check them. A row is checked when JSON.parse builds it.

import { mapRows, RowCache, ROW_CACHE_SIZE } from "../grid/rowList";
import type { Cell, PageResult, RowList, TablePage } from "../types";

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const COMMA = 0x2c;
const COLON = 0x3a;

class ScanError extends Error {}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

function skipSpace(text: string, i: number): number {
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  return i;
}

/** `i` at an opening quote; the index after the closing one. */
function skipString(text: string, i: number): number {
  let from = i + 1;
  for (;;) {
    const q = text.indexOf('"', from);
    if (q < 0) throw new ScanError("unterminated string");
    // The quote closes the string unless an odd number of backslashes escapes it.
    let b = q - 1;
    while (text.charCodeAt(b) === BACKSLASH) b--;
    if ((q - 1 - b) % 2 === 0) return q + 1;
    from = q + 1;
  }
}

/** `i` at an opening bracket or brace; the index after its match. */
function skipNested(text: string, i: number): number {
  let depth = 0;
  const n = text.length;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      i = skipString(text, i);
      continue;
    }
    if (c === OPEN_BRACKET || c === OPEN_BRACE) depth++;
    else if (c === CLOSE_BRACKET || c === CLOSE_BRACE) {
      depth--;
      if (depth === 0) return i + 1;
    }
    i++;
  }
  throw new ScanError("unterminated array or object");
}

/** `i` at the first character of a value; the index after it. */
function skipValue(text: string, i: number): number {
  const c = text.charCodeAt(i);
  if (c === QUOTE) return skipString(text, i);
  if (c === OPEN_BRACKET || c === OPEN_BRACE) return skipNested(text, i);
  const start = i;
  while (i < text.length) {
    const d = text.charCodeAt(i);
    if (d === COMMA || d === CLOSE_BRACKET || d === CLOSE_BRACE || isSpace(d)) break;
    i++;
  }
  if (i === start) throw new ScanError("value expected");
  return i;
}

/** Calls `member(key, valueStart, valueEnd)` for each member of the object at `i`; the index after it. */
function scanObject(text: string, i: number, member: (key: string, start: number, end: number) => void): number {
  if (text.charCodeAt(i) !== OPEN_BRACE) throw new ScanError("object expected");
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) === CLOSE_BRACE) return i + 1;
  for (;;) {
    if (text.charCodeAt(i) !== QUOTE) throw new ScanError("key expected");
    const keyEnd = skipString(text, i);
    const key = JSON.parse(text.slice(i, keyEnd)) as string;
    i = skipSpace(text, keyEnd);
    if (text.charCodeAt(i) !== COLON) throw new ScanError("colon expected");
    const start = skipSpace(text, i + 1);
    const end = skipValue(text, start);
    member(key, start, end);
    i = skipSpace(text, end);
    const c = text.charCodeAt(i);
    if (c === CLOSE_BRACE) return i + 1;
    if (c !== COMMA) throw new ScanError("comma expected");
    i = skipSpace(text, i + 1);
  }
}

/** The start and end offsets of every element of the JSON array that starts at `i`, and the index after it. */
export function scanRowOffsets(text: string, i: number): { starts: Uint32Array; ends: Uint32Array; count: number; end: number } {
  if (text.charCodeAt(i) !== OPEN_BRACKET) throw new ScanError("array expected");
  let starts = new Uint32Array(1024);
  let ends = new Uint32Array(1024);
  let count = 0;
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) === CLOSE_BRACKET) return { starts: new Uint32Array(0), ends: new Uint32Array(0), count, end: i + 1 };
  for (;;) {
    const end = skipValue(text, i);
    if (count === starts.length) {
      const grownStarts = new Uint32Array(count * 2);
      grownStarts.set(starts);
      starts = grownStarts;
      const grownEnds = new Uint32Array(count * 2);
      grownEnds.set(ends);
      ends = grownEnds;
    }
    starts[count] = i;
    ends[count] = end;
    count++;
    i = skipSpace(text, end);
    const c = text.charCodeAt(i);
    if (c === CLOSE_BRACKET) return { starts: starts.slice(0, count), ends: ends.slice(0, count), count, end: i + 1 };
    if (c !== COMMA) throw new ScanError("comma expected");
    i = skipSpace(text, i + 1);
  }
}

/** The rows of a page as the reply's text and their offsets in it. */
export class PackedRows implements RowList {
  readonly length: number;
  private cache = new RowCache<readonly Cell[]>(ROW_CACHE_SIZE);

  constructor(
    private text: string,
    private starts: Uint32Array,
    private ends: Uint32Array,
  ) {
    this.length = starts.length;
  }

  row(i: number): readonly Cell[] {
    if (!(i >= 0 && i < this.length)) throw new RangeError(`row ${i} of ${this.length}`);
    return this.cache.get(i, () => JSON.parse(this.text.slice(this.starts[i], this.ends[i])) as Cell[]);
  }

  /** As JSON the rows are the array they came as. */
  toJSON(): readonly (readonly Cell[])[] {
    return mapRows(this, (row) => row);
  }
}

// Plain assignment would treat a "__proto__" key as the prototype; JSON.parse makes it a member.
function put(target: Record<string, unknown>, key: string, value: unknown) {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * The page of a fetch_table reply with its rows packed. Text of another shape (no `result.rows` array) is
 * parsed as it stands, so that nothing is lost; text that is not JSON throws JSON.parse's error.
 */
export function packTablePage(text: string): TablePage {
  try {
    const page: Record<string, unknown> = {};
    const result: Record<string, unknown> = {};
    let rows: PackedRows | null = null;
    let sawResult = false;
    const start = skipSpace(text, 0);
    const end = scanObject(text, start, (key, from, to) => {
      if (key !== "result") {
        put(page, key, JSON.parse(text.slice(from, to)));
        return;
      }
      sawResult = true;
      put(page, key, result);
      scanObject(text, from, (k, a, b) => {
        if (k === "rows" && text.charCodeAt(a) === OPEN_BRACKET) {
          const scan = scanRowOffsets(text, a);
          rows = new PackedRows(text, scan.starts, scan.ends);
          put(result, k, rows);
        } else {
          put(result, k, JSON.parse(text.slice(a, b)));
        }
      });
    });
    if (!sawResult || rows === null || skipSpace(text, end) !== text.length) return JSON.parse(text) as TablePage;
    return page as unknown as TablePage;
  } catch (e) {
    if (e instanceof ScanError) return JSON.parse(text) as TablePage;
    throw e;
  }
}

/**
 * The result sets of an execute reply with each one's rows packed, as a table page's are. Text of another
 * shape is parsed as it stands; text that is not JSON throws JSON.parse's error.
 */
export function packQueryResults(text: string): PageResult[] {
  try {
    const start = skipSpace(text, 0);
    if (text.charCodeAt(start) !== OPEN_BRACKET) return JSON.parse(text) as PageResult[];
    const sets = scanRowOffsets(text, start);
    if (skipSpace(text, sets.end) !== text.length) return JSON.parse(text) as PageResult[];
    const out: PageResult[] = [];
    for (let n = 0; n < sets.count; n++) {
      const result: Record<string, unknown> = {};
      let packed = false;
      scanObject(text, sets.starts[n], (k, a, b) => {
        if (k === "rows" && text.charCodeAt(a) === OPEN_BRACKET) {
          const scan = scanRowOffsets(text, a);
          put(result, k, new PackedRows(text, scan.starts, scan.ends));
          packed = true;
        } else {
          put(result, k, JSON.parse(text.slice(a, b)));
        }
      });
      if (!packed) return JSON.parse(text) as PageResult[];
      out.push(result as unknown as PageResult);
    }
    return out;
  } catch (e) {
    if (e instanceof ScanError) return JSON.parse(text) as PageResult[];
    throw e;
  }
}
