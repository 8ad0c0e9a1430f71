// The page's statement functions: cutting a script into statements, the statement under the cursor, the row
// limit a query tab appends, and whether a text only reads. All of them read the text through the one lexer,
// as the session's server will, so what the user sees as one statement is what is sent as one.
import { dialectOf, type LexMode } from "./dialect";
import { isTrivia, SqlLexer, Tok, type Driver } from "./lexer";

export interface SqlStatement {
  /** the statement without the ";" that ended it, trimmed; comments before and inside it stay */
  text: string;
  /** offset (UTF-16 code units) of the first character of `text` in the whole text */
  from: number;
  /** `from` plus the length of `text` */
  to: number;
}

/** White space as String.prototype.trim sees it. */
function isTrimSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

function pushTrimmed(out: SqlStatement[], sql: string, s: number, e: number): void {
  while (s < e && isTrimSpace(sql.charCodeAt(s))) s++;
  while (e > s && isTrimSpace(sql.charCodeAt(e - 1))) e--;
  if (e > s) out.push({ text: sql.slice(s, e), from: s, to: e });
}

/**
 * A SQL-standard routine body (PostgreSQL 14 and later): in CREATE [OR REPLACE] FUNCTION or PROCEDURE,
 * BEGIN ATOMIC opens a list of statements that END closes, and the ";" between them belong to the CREATE. A
 * CASE inside the body ends with END too. Fed the code tokens of one statement.
 */
class RoutineBody {
  /** how much of CREATE [OR REPLACE] FUNCTION|PROCEDURE has been read: -1 another statement, 4 all of it */
  private head = 0;
  private parens = 0;
  private afterBegin = false;
  private depth = 0;

  open(): boolean {
    return this.depth > 0;
  }

  reset(): void {
    this.head = 0;
    this.parens = 0;
    this.afterBegin = false;
    this.depth = 0;
  }

  token(k: Tok, word: string): void {
    const w = word.toLowerCase();
    if (this.head >= 0 && this.head < 4) {
      this.head = this.nextHead(w);
      return;
    }
    if (this.head < 0) return;
    if (this.depth > 0) {
      if (w === "case") this.depth++;
      else if (w === "end") this.depth--;
      return;
    }
    if (k === Tok.LParen) this.parens++;
    else if (k === Tok.RParen) this.parens--;
    if (this.afterBegin && w === "atomic") this.depth = 1;
    this.afterBegin = this.parens === 0 && w === "begin";
  }

  private nextHead(w: string): number {
    const routine = w === "function" || w === "procedure";
    switch (this.head) {
      case 0:
        return w === "create" ? 1 : -1;
      case 1:
        return w === "or" ? 2 : routine ? 4 : -1;
      case 2:
        return w === "replace" ? 3 : -1;
      default:
        return routine ? 4 : -1;
    }
  }
}

/**
 * The statements of a text in text order. A statement ends at a ";" that is code; a statement made only of
 * comments is dropped (MySQL's executable comments are code, so they stay).
 */
export function splitStatements(sql: string, driver: Driver): SqlStatement[] {
  const out: SqlStatement[] = [];
  const lx = new SqlLexer(sql, driver);
  const body = dialectOf(driver).lexing.routineBodies ? new RoutineBody() : null;
  let s = 0;
  let code = false;
  for (;;) {
    const k = lx.next();
    if (k === Tok.End) break;
    if (k === Tok.Semicolon && !body?.open()) {
      if (code) pushTrimmed(out, sql, s, lx.start);
      s = lx.end;
      code = false;
      body?.reset();
    } else if (!isTrivia(k)) {
      code = true;
      body?.token(k, k === Tok.Word ? sql.slice(lx.start, lx.end) : "");
    }
  }
  if (code) pushTrimmed(out, sql, s, sql.length);
  return out;
}

/**
 * The statement under the cursor: the first whose range, extended by one position past its end, holds the
 * cursor; else the last that starts at or before it; else the first. None when the text holds no statement.
 */
export function statementAt(sql: string, cursor: number, driver: Driver): SqlStatement | null {
  const list = splitStatements(sql, driver);
  if (list.length === 0) return null;
  let fallback = list[0];
  for (const st of list) {
    if (st.from <= cursor) fallback = st;
    if (st.from <= cursor && cursor <= st.to + 1) return st;
  }
  return fallback;
}

const LIMIT_WORDS = /^(?:limit|offset|fetch)$/i;
const MODIFYING = /^(?:insert|update|delete|merge)$/i;
const LEADING = /^(?:select|with|table)$/i;
const LOCKING_AFTER_FOR = /^(?:update|share|no|key)$/i;

/**
 * The text to run for one statement with the query tab's row limit: " LIMIT n" appended to a plain query, the
 * text unchanged whenever a limit could not be appended safely (the statement already limits, fetches, skips or
 * locks rows, writes, stores INTO, or ends where the limit would not be read as code).
 */
export function applyRowLimit(text: string, limit: number | null | undefined, driver: Driver): string {
  if (limit == null || !Number.isSafeInteger(limit) || limit <= 0) return text;
  const t = text.replace(/;\s*$/, "");
  // Words that make a limit wrong wherever they stand, quoted or not.
  if (/\bfor\s+update\b/i.test(t) || /\binto\b/i.test(t)) return text;

  const lx = new SqlLexer(t, driver);
  // Parentheses: the depth of each code token, the leading "(" run and where each leading "(" closes, so
  // that clauses of a query wrapped whole in parentheses count as the statement's own.
  let depth = 0;
  let leading = true;
  let leadingOpen = 0;
  let codeIndex = 0;
  let first = true;
  const closeIndexOfLeading: number[] = [];
  // the depth of each clause word that rules a limit out
  const clauses: number[] = [];
  let last: Tok = Tok.End;
  let prevWord = "";
  let execOpen = false;
  for (;;) {
    const k = lx.next();
    if (k === Tok.End) break;
    last = k;
    if (lx.unterminated) return text;
    if (isTrivia(k)) {
      // a statement that begins with a comment is left alone
      if (first && k !== Tok.Space) return text;
      continue;
    }
    if (k === Tok.Semicolon) return text;
    if (k === Tok.ExecOpen || k === Tok.ExecClose) {
      // MySQL's executable comments are code, but a limit must not land inside one
      if (first) return text;
      execOpen = k === Tok.ExecOpen;
      continue;
    }
    if (k === Tok.LParen) {
      if (leading) leadingOpen++;
      depth++;
    } else if (k === Tok.RParen) {
      depth--;
      if (depth < 0) return text;
      if (depth < leadingOpen && closeIndexOfLeading[depth] === undefined) closeIndexOfLeading[depth] = codeIndex;
    } else {
      if (leading) {
        if (k !== Tok.Word || !LEADING.test(t.slice(lx.start, lx.end))) return text;
        leading = false;
      }
      if (k === Tok.Word) {
        const w = t.slice(lx.start, lx.end);
        if (MODIFYING.test(w)) return text;
        if (LIMIT_WORDS.test(w)) clauses.push(depth);
        else if (/^lock$/i.test(w)) clauses.push(depth);
        else if (/^for$/i.test(prevWord) && LOCKING_AFTER_FOR.test(w)) clauses.push(depth);
        prevWord = w;
      } else {
        prevWord = "";
      }
    }
    first = false;
    codeIndex++;
  }
  if (leading || depth !== 0 || execOpen) return text;
  if (last === Tok.LineComment) return text;
  // How many of the leading parentheses wrap the whole statement: the i-th (from outside) closes at the i-th
  // code token from the end.
  let wrap = 0;
  while (wrap < leadingOpen && closeIndexOfLeading[wrap] === codeIndex - 1 - wrap) wrap++;
  if (clauses.some((d) => d <= wrap)) return text;
  return `${t} LIMIT ${limit}`;
}

const READ_LEADING = /^\s*(?:\(\s*)*(?:select|show|explain|describe|desc|with|table|values)\b/i;
const EXPLAIN_ANALYZE = /^\s*explain\b[^;]*\banaly[sz]e\b/i;
const REPLACE_CALL = /\breplace\s*\(/gi;
const WRITE_WORDS =
  /\b(?:insert|update|delete|merge|drop|alter|truncate|create|grant|revoke|copy|call|do|lock|vacuum|reindex|refresh|replace|rename|load|handler|comment|cluster|discard|reset|set|into|outfile|dumpfile)\b/i;
const WRITE_CALLS =
  /\b(?:pg_terminate_backend|pg_cancel_backend|pg_read_file|pg_read_binary_file|pg_ls_dir|pg_sleep|pg_advisory\w*|set_config|lo_\w+|dblink\w*|nextval|setval|load_file|sleep|benchmark|get_lock)\s*\(/i;
const WRITE_CALL_NAME =
  /^(?:pg_terminate_backend|pg_cancel_backend|pg_read_file|pg_read_binary_file|pg_ls_dir|pg_sleep|pg_advisory\w*|set_config|lo_\w+|dblink\w*|nextval|setval|load_file|sleep|benchmark|get_lock)$/i;

interface Reading {
  readOnly: boolean;
  /** a backslash stood in a string whose reading depends on the server's escape settings */
  modal: boolean;
}

function unquoteName(raw: string): string {
  const q = raw[0];
  const inner = raw.endsWith(q) && raw.length > 1 ? raw.slice(1, -1) : raw.slice(1);
  return inner.split(q + q).join(q);
}

function readAs(sql: string, driver: Driver, mode: LexMode): Reading {
  const lx = new SqlLexer(sql, driver, mode);
  // The normalised text: code as it stands, each string, quoted name or dollar body as '', each comment, ";"
  // and executable-comment mark as a blank. Runs of code are copied whole.
  const parts: string[] = [];
  let codeFrom = 0;
  const replace = (by: string) => {
    if (lx.start > codeFrom) parts.push(sql.slice(codeFrom, lx.start));
    parts.push(by);
    codeFrom = lx.end;
  };
  let statements = 0;
  let code = false;
  let quotedName = ""; // the last code token when it was quoted, for calls such as "nextval"(…)
  let calledByQuotedName = false;
  for (;;) {
    const k = lx.next();
    if (k === Tok.End) break;
    if (k === Tok.Semicolon) {
      replace(" ");
      code = false;
      continue;
    }
    if (isTrivia(k) || k === Tok.ExecOpen || k === Tok.ExecClose) {
      if (k !== Tok.Space) replace(" ");
      continue;
    }
    if (!code) {
      code = true;
      if (++statements > 1) return { readOnly: false, modal: lx.sawModalBackslash };
    }
    if (k === Tok.String || k === Tok.QuotedName || k === Tok.DollarBody) {
      replace(" '' ");
      quotedName = k === Tok.DollarBody ? "" : sql.slice(lx.start, lx.end);
      continue;
    }
    if (k === Tok.LParen && quotedName && WRITE_CALL_NAME.test(unquoteName(quotedName))) calledByQuotedName = true;
    quotedName = "";
  }
  if (sql.length > codeFrom) parts.push(sql.slice(codeFrom));
  const modal = lx.sawModalBackslash;
  if (statements !== 1 || calledByQuotedName) return { readOnly: false, modal };
  const norm = parts.join("");
  if (!READ_LEADING.test(norm)) return { readOnly: false, modal };
  if (EXPLAIN_ANALYZE.test(norm)) return { readOnly: false, modal };
  if (WRITE_WORDS.test(norm.replace(REPLACE_CALL, " fn("))) return { readOnly: false, modal };
  if (WRITE_CALLS.test(norm)) return { readOnly: false, modal };
  const sequenceCall = dialectOf(driver).sequenceCall;
  if (sequenceCall?.test(norm)) return { readOnly: false, modal };
  return { readOnly: true, modal };
}

/**
 * Whether a text is exactly one statement that only reads. It errs on the side of asking: any write word
 * outside strings and comments (also as a column name), a locking or sequence-advancing call, INTO, or
 * EXPLAIN ANALYZE makes it false. When a backslash inside a string could change where that string ends under
 * another server setting (standard_conforming_strings, NO_BACKSLASH_ESCAPES, ANSI_QUOTES), the text must read
 * as read-only under each of them.
 */
export function isReadOnlySql(sql: string, driver: Driver): boolean {
  const { lexing } = dialectOf(driver);
  const base = readAs(sql, driver, lexing.defaultMode);
  if (!base.readOnly) return false;
  if (!base.modal) return true;
  return lexing.otherModes.every((m) => readAs(sql, driver, m).readOnly);
}
