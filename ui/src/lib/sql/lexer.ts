// One SQL lexer for the page, reading text the way each server reads it: where a string, a quoted name, a
// comment or a dollar body begins and ends decides where statements end and which words are code. Everything
// the statement functions decide rests on this, so it follows the servers' own rules rather than a common
// approximation:
//   PostgreSQL: '…' with doubled quotes only (standard_conforming_strings on) and E'…' with backslash escapes;
//     "…" names; $tag$ … $tag$ bodies (the tag is empty or an identifier without "$"); "--" comments to the end
//     of the line (line feed or carriage return); nested /* */ comments; "#" and "`" are ordinary characters.
//   MySQL / MariaDB: '…' and "…" strings with backslash escapes and doubled quotes; `…` names (doubled
//     backquotes only); "#" comments and "--" comments when a blank or control character (or the end) follows,
//     both to the next line feed; /* */ comments that do not nest; executable comments /*! … */ and /*M! … */
//     whose content is code.
// Both servers take every character from U+0080 up as part of a name, so only ASCII blanks separate words.
import type { Driver } from "../types";
import { dialectOf, type LexMode } from "./dialect";

export type { Driver };

/** Token kinds. */
export const Tok = {
  End: 0,
  Space: 1,
  LineComment: 2,
  BlockComment: 3,
  /** the opening "/*!" or "/*M!" of a MySQL executable comment (its content follows as code) */
  ExecOpen: 4,
  /** the "*\/" that closes an executable comment */
  ExecClose: 5,
  String: 6,
  QuotedName: 7,
  DollarBody: 8,
  Word: 9,
  Number: 10,
  Semicolon: 11,
  LParen: 12,
  RParen: 13,
  Other: 14,
} as const;
export type Tok = (typeof Tok)[keyof typeof Tok];

export type { LexMode };

export const defaultMode = (driver: Driver): LexMode => dialectOf(driver).lexing.defaultMode;

const BACKSLASH = 92;

function isAsciiSpace(c: number): boolean {
  return c === 32 || (c >= 9 && c <= 13);
}
function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}
function isNameStart(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95 || c >= 128;
}
/** a character that continues a name (both servers take "$" inside names) */
function isNameChar(c: number): boolean {
  return isNameStart(c) || isDigit(c) || c === 36;
}
/** a character of a dollar tag after its first: a name character other than "$" */
function isTagChar(c: number): boolean {
  return isNameStart(c) || isDigit(c);
}

export class SqlLexer {
  /** start and end of the last token */
  start = 0;
  end = 0;
  /** the last token runs to the end of the text without its closing quote, "*\/" or tag */
  unterminated = false;
  /** a string whose reading depends on the escape settings held a backslash */
  sawModalBackslash = false;
  private pos = 0;
  private inExec = false;
  private readonly pg: boolean;

  constructor(
    readonly src: string,
    readonly driver: Driver,
    readonly mode: LexMode = defaultMode(driver),
  ) {
    this.pg = dialectOf(driver).lexing.syntax === "postgres";
  }

  /** Reads the next token; Tok.End at the end of the text. */
  next(): Tok {
    const s = this.src;
    const n = s.length;
    let p = this.pos;
    this.start = p;
    this.unterminated = false;
    if (p >= n) {
      this.end = n;
      return Tok.End;
    }
    const c = s.charCodeAt(p);
    const d = p + 1 < n ? s.charCodeAt(p + 1) : -1;
    let kind: Tok;
    if (isAsciiSpace(c)) {
      p++;
      while (p < n && isAsciiSpace(s.charCodeAt(p))) p++;
      kind = Tok.Space;
    } else if (c === 45 /* - */ && d === 45 && (this.pg || this.mysqlDashComment(p + 2))) {
      p = this.lineEnd(p + 2);
      kind = Tok.LineComment;
    } else if (c === 35 /* # */ && !this.pg) {
      p = this.lineEnd(p + 1);
      kind = Tok.LineComment;
    } else if (c === 47 /* / */ && d === 42 /* * */) {
      const e = p + 2 < n ? s.charCodeAt(p + 2) : -1;
      if (!this.pg && !this.inExec && (e === 33 /* ! */ || (e === 77 /* M */ && p + 3 < n && s.charCodeAt(p + 3) === 33))) {
        p += e === 33 ? 3 : 4;
        this.inExec = true;
        kind = Tok.ExecOpen;
      } else {
        p = this.pg ? this.nestedCommentEnd(p + 2) : this.commentEnd(p + 2);
        kind = Tok.BlockComment;
      }
    } else if (c === 42 /* * */ && d === 47 && this.inExec) {
      p += 2;
      this.inExec = false;
      kind = Tok.ExecClose;
    } else if (c === 39 /* ' */) {
      p = this.quoted(p, 39, this.mode.quoteEscapes, true);
      kind = Tok.String;
    } else if (c === 34 /* " */) {
      if (this.pg || this.mode.ansiQuotes) {
        p = this.quoted(p, 34, false, false);
        kind = Tok.QuotedName;
      } else {
        p = this.quoted(p, 34, this.mode.quoteEscapes, true);
        kind = Tok.String;
      }
    } else if (c === 96 /* ` */ && !this.pg) {
      p = this.quoted(p, 96, false, false);
      kind = Tok.QuotedName;
    } else if (c === 36 /* $ */ && this.pg && (d === 36 || (d >= 0 && isNameStart(d)))) {
      const body = this.dollarBody(p);
      if (body < 0) {
        p++;
        kind = Tok.Other;
      } else {
        p = body;
        kind = Tok.DollarBody;
      }
    } else if (isNameStart(c) || (!this.pg && isDigit(c))) {
      p++;
      while (p < n && isNameChar(s.charCodeAt(p))) p++;
      if (this.pg && p === this.start + 1 && (c === 69 || c === 101) && p < n && s.charCodeAt(p) === 39) {
        // E'…': the one PostgreSQL string in which a backslash escapes whatever the settings
        p = this.quoted(p, 39, true, false);
        kind = Tok.String;
      } else {
        kind = Tok.Word;
      }
    } else if (isDigit(c)) {
      // PostgreSQL: a number never takes letters or "$" with it (1e'…' reads as 1 and an E string)
      p++;
      while (p < n && isDigit(s.charCodeAt(p))) p++;
      kind = Tok.Number;
    } else if (c === 59 /* ; */) {
      p++;
      kind = Tok.Semicolon;
    } else if (c === 40) {
      p++;
      kind = Tok.LParen;
    } else if (c === 41) {
      p++;
      kind = Tok.RParen;
    } else {
      p++;
      kind = Tok.Other;
    }
    this.pos = p;
    this.end = p;
    return kind;
  }

  /** MySQL: "--" starts a comment only when a blank or control character, or the end, follows it. */
  private mysqlDashComment(after: number): boolean {
    if (after >= this.src.length) return true;
    const c = this.src.charCodeAt(after);
    return c <= 32 || c === 127;
  }

  /** The end of a line comment: PostgreSQL stops at a line feed or carriage return, MySQL at a line feed or NUL. */
  private lineEnd(p: number): number {
    const s = this.src;
    const n = s.length;
    if (this.pg) {
      while (p < n) {
        const c = s.charCodeAt(p);
        if (c === 10 || c === 13) break;
        p++;
      }
    } else {
      while (p < n) {
        const c = s.charCodeAt(p);
        if (c === 10 || c === 0) break;
        p++;
      }
    }
    return p;
  }

  private commentEnd(p: number): number {
    const e = this.src.indexOf("*/", p);
    if (e < 0) {
      this.unterminated = true;
      return this.src.length;
    }
    return e + 2;
  }

  private nestedCommentEnd(p: number): number {
    const s = this.src;
    const n = s.length;
    let depth = 1;
    while (p < n) {
      const c = s.charCodeAt(p);
      if (c === 47 && p + 1 < n && s.charCodeAt(p + 1) === 42) {
        depth++;
        p += 2;
      } else if (c === 42 && p + 1 < n && s.charCodeAt(p + 1) === 47) {
        p += 2;
        if (--depth === 0) return p;
      } else {
        p++;
      }
    }
    this.unterminated = true;
    return n;
  }

  /** Quoted text from the quote at `p`; returns the position after the closing quote. */
  private quoted(p: number, q: number, escapes: boolean, modal: boolean): number {
    const s = this.src;
    const n = s.length;
    p++;
    while (p < n) {
      const c = s.charCodeAt(p);
      if (c === q) {
        if (p + 1 < n && s.charCodeAt(p + 1) === q) {
          p += 2;
          continue;
        }
        return p + 1;
      }
      if (c === BACKSLASH) {
        if (modal) this.sawModalBackslash = true;
        if (escapes) {
          p += 2;
          continue;
        }
      }
      p++;
    }
    this.unterminated = true;
    return n;
  }

  /** A dollar body from the "$" at `p`: the position after its closing tag, or -1 when no tag opens here. */
  private dollarBody(p: number): number {
    const s = this.src;
    const n = s.length;
    let t = p + 1;
    if (s.charCodeAt(t) !== 36) {
      t++;
      while (t < n && isTagChar(s.charCodeAt(t))) t++;
      if (t >= n || s.charCodeAt(t) !== 36) return -1;
    }
    const tag = s.slice(p, t + 1);
    const close = s.indexOf(tag, t + 1);
    if (close < 0) {
      this.unterminated = true;
      return n;
    }
    return close + tag.length;
  }
}

/** Token kinds that are no code: blanks and comments. */
export function isTrivia(k: Tok): boolean {
  return k === Tok.Space || k === Tok.LineComment || k === Tok.BlockComment;
}
