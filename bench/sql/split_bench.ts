// splitStatements and isReadOnlySql over a 50 MB SQL dump against the same over a 5 MB one, in one run: the
// time grows with the size of the text, not faster (target: at most 12 x for 10 x the text).
import { isReadOnlySql, splitStatements } from "../../ui/src/lib/sql/statements";
import type { Driver } from "../../ui/src/lib/types";

const MB = 1024 * 1024;

// A dump of the given size as each server's dump tool writes it: comments, table definitions, long INSERTs
// with quotes, escapes and semicolons inside strings, function bodies (PostgreSQL dollar quotes) and
// executable comments (MySQL).
function dump(driver: Driver, bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  let i = 0;
  const push = (s: string) => {
    parts.push(s);
    size += s.length;
  };
  push(driver === "mysql" ? "/*!40101 SET NAMES utf8mb4 */;\n/*!40014 SET FOREIGN_KEY_CHECKS=0 */;\n" : "SET client_encoding = 'UTF8';\n");
  while (size < bytes) {
    const t = `t${i++}`;
    push(`--\n-- Table structure for ${t}; with a ; in the comment\n--\n`);
    push(
      driver === "mysql"
        ? `CREATE TABLE \`${t}\` (\n  \`id\` int NOT NULL,\n  \`note\` text /* a; b */,\n  PRIMARY KEY (\`id\`)\n) ENGINE=InnoDB;\n`
        : `CREATE TABLE public."${t}" (\n    id integer NOT NULL,\n    note text -- a; b\n);\n`,
    );
    if (driver === "postgres")
      push(`CREATE FUNCTION f_${t}() RETURNS int AS $body$ BEGIN PERFORM 1; RETURN 2; END $body$ LANGUAGE plpgsql;\n`);
    const rows: string[] = [];
    for (let r = 0; r < 200; r++) {
      const note = driver === "mysql" ? `it\\'s row ${r}; "quoted" -- not a comment # nor this` : `it''s row ${r}; "quoted" -- not a comment`;
      rows.push(`(${r},'${note}')`);
    }
    push(`INSERT INTO ${driver === "mysql" ? `\`${t}\`` : t} VALUES ${rows.join(",")};\n`);
  }
  return parts.join("");
}

// One long SELECT of the given size: the classifier reads all of it.
function longSelect(bytes: number): string {
  const parts: string[] = ["SELECT id, note FROM t WHERE note IN ("];
  let size = parts[0].length;
  let r = 0;
  while (size < bytes) {
    const s = `${r ? "," : ""}'value ${r++}; -- not a comment' /* c */`;
    parts.push(s);
    size += s.length;
  }
  parts.push(")");
  return parts.join("");
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const collect = (globalThis as { gc?: () => void }).gc ?? (() => {});

function time(f: () => unknown, runs: number): number {
  f(); // warm-up
  const xs: number[] = [];
  for (let i = 0; i < runs; i++) {
    collect(); // the garbage of the run before is not this run's
    const t0 = performance.now();
    f();
    xs.push(performance.now() - t0);
  }
  return median(xs);
}

const runs = Number(process.argv[2] ?? 5);
let failed = false;
for (const driver of ["postgres", "mysql"] as Driver[]) {
  const small = dump(driver, 5 * MB);
  const big = dump(driver, 50 * MB);
  const smallSelect = longSelect(5 * MB);
  const bigSelect = longSelect(50 * MB);
  const rows: [string, () => unknown, () => unknown][] = [
    ["splitStatements, dump", () => splitStatements(small, driver), () => splitStatements(big, driver)],
    ["isReadOnlySql, dump", () => isReadOnlySql(small, driver), () => isReadOnlySql(big, driver)],
    ["isReadOnlySql, one SELECT", () => isReadOnlySql(smallSelect, driver), () => isReadOnlySql(bigSelect, driver)],
  ];
  const count = splitStatements(big, driver).length;
  console.log(`${driver}: 50 MB dump = ${(big.length / MB).toFixed(1)} M chars, ${count} statements`);
  for (const [label, f5, f50] of rows) {
    const a = time(f5, runs);
    const b = time(f50, runs);
    const ratio = b / a;
    if (ratio > 12) failed = true;
    console.log(
      `  ${label.padEnd(28)} 5 MB ${a.toFixed(1).padStart(7)} ms   50 MB ${b.toFixed(1).padStart(8)} ms   ratio ${ratio.toFixed(2)} (target <= 12)`,
    );
  }
}
if (failed) process.exitCode = 1;
