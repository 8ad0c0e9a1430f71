// The SQL dump import's rules: a file's statements as one run_statements call will send them, or the reason
// the file cannot be run here. A file written for a vendor's command-line client can hold lines that only
// that client understands (psql's backslash commands, the rows of COPY … FROM stdin, mysql's DELIMITER);
// sending the rest without them would run part of the file or run it differently, so such a file is refused
// as a whole and the user is sent to Restore, which runs the vendor's own client. MySQL's executable
// comments (/*!40101 SET … */) are code and stay statements.
//
//   dumpStatements(text, driver) → { statements } | { refused }
//   dumpPreview(statements), runLabel(n, running), runProgressText(progress, n), ranNotice(n), ranConsoleLine(n, path)

import { dialectOf } from "../sql/dialect";
import { SqlLexer, Tok } from "../sql/lexer";
import { splitStatements } from "../sql/statements";
import type { Driver } from "../types";

export type DumpReading = { statements: string[] } | { refused: string };

const RESTORE_HINT = "Load it with Restore database… instead, which runs the server's own client.";

/** psql's guards around a dump's SQL; they only stop psql itself from running backslash commands, and carry no SQL. */
const PSQL_GUARD = /^\\(?:restrict|unrestrict)(?:[ \t]+[A-Za-z0-9]*)?[ \t]*$/;

function lineOf(text: string, offset: number): number {
  let line = 1;
  for (let i = text.indexOf("\n"); i >= 0 && i < offset; i = text.indexOf("\n", i + 1)) line++;
  return line;
}

function lineEndAt(text: string, from: number): number {
  const nl = text.indexOf("\n", from);
  return nl < 0 ? text.length : nl;
}

/** The statements of a dump file, without their ";", in file order; or why it has to go through Restore. */
export function dumpStatements(text: string, driver: Driver): DumpReading {
  let sql = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const lx = new SqlLexer(sql, driver);
  const blanked: [number, number][] = [];
  let atLineStart = true;
  let skipUntil = -1;
  let firstWord: string | null = null;
  let prevWord = "";
  for (;;) {
    const k = lx.next();
    if (k === Tok.End) break;
    if (lx.start < skipUntil) continue;
    if (k === Tok.Space) {
      if (sql.slice(lx.start, lx.end).includes("\n")) atLineStart = true;
      continue;
    }
    if (k === Tok.LineComment || k === Tok.BlockComment) continue;
    if (k === Tok.Semicolon) {
      firstWord = null;
      prevWord = "";
      atLineStart = false;
      continue;
    }
    if (atLineStart && sql.charCodeAt(lx.start) === 92 /* \ */) {
      const end = lineEndAt(sql, lx.start);
      const line = sql.slice(lx.start, end).replace(/\r$/, "");
      if (PSQL_GUARD.test(line)) {
        blanked.push([lx.start, end]);
        skipUntil = end;
        continue;
      }
      const client = dialectOf(driver).clientName;
      const command = /^\\[^\s]*/.exec(line)?.[0] ?? "\\";
      return {
        refused: `This file can't be run here: line ${lineOf(sql, lx.start)} holds the command ${command}, which only ${client} understands. ${RESTORE_HINT}`,
      };
    }
    atLineStart = false;
    if (k !== Tok.Word) continue;
    const word = sql.slice(lx.start, lx.end).toLowerCase();
    if (firstWord === null) {
      firstWord = word;
      if (word === "delimiter") {
        return {
          refused: `This file can't be run here: line ${lineOf(sql, lx.start)} holds DELIMITER, which only the mysql client understands. ${RESTORE_HINT}`,
        };
      }
    } else if (firstWord === "copy" && prevWord === "from" && word === "stdin") {
      return {
        refused: `This file can't be run here: line ${lineOf(sql, lx.start)} holds COPY … FROM stdin with its rows in the file, which only psql can load. ${RESTORE_HINT}`,
      };
    }
    prevWord = word;
  }
  if (blanked.length > 0) {
    // Blanks in place of the guard lines keep every other line where it was.
    const parts: string[] = [];
    let at = 0;
    for (const [s, e] of blanked) {
      parts.push(sql.slice(at, s), " ".repeat(e - s));
      at = e;
    }
    parts.push(sql.slice(at));
    sql = parts.join("");
  }
  return { statements: splitStatements(sql, driver).map((s) => s.text) };
}

export const PREVIEW_COUNT = 20;

/** The first 20 statements, each with its ";", an empty line between, and how many more there are. */
export function dumpPreview(statements: readonly string[]): string {
  const shown = statements.slice(0, PREVIEW_COUNT).join(";\n\n") + ";";
  const more = statements.length - PREVIEW_COUNT;
  return more > 0 ? `${shown}\n\n-- … and ${more} more` : shown;
}

export const runLabel = (n: number, running: boolean) => (running ? "Running…" : `Run ${n} statements`);

/** The footer while the statements run: the core's count of statements done once it has sent one. */
export function runProgressText(progress: { done: number; total: number } | null, n: number): string {
  if (!progress) return `Running ${n.toLocaleString()} statements…`;
  return `Running: ${progress.done.toLocaleString()} of ${progress.total.toLocaleString()} statements done…`;
}

export const ranNotice = (n: number) => `Ran ${n.toLocaleString()} statements`;

export const ranConsoleLine = (n: number, path: string) => `-- ran ${n} statements from ${path}`;

/** A dump runs in one transaction by default on PostgreSQL, where DDL is transactional too. */
export const transactionByDefault = (driver: Driver) => dialectOf(driver).transactionalDdl;
