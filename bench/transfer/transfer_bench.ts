// Export of 1,000,000 rows x 10 columns to CSV and import of the 1,000,000-row file, the way the page does them
// (the page's own preview rules, the core's commands through the command runner), against the server's own
// client doing the same in the same run: psql's \copy TO / FROM a file; for MariaDB the client's batch output
// to a file and LOAD DATA LOCAL INFILE. Each side is timed as a whole: process start to the file written
// (export) or from the picked file to the rows committed (import). Each figure: min / median / max of runs,
// the ratio taken run by run.
//
//   node transfer_bench.mjs RUNNER ENV_FILE [runs]
import { execFileSync, spawn } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { guessDelimiter, toCsv } from "../../ui/src/lib/formats/rowFormats";
import { autoMapping, fileColumns, mappedColumns, previewOf, previewText, SAMPLE_BYTES, type TextSample } from "../../ui/src/lib/transfer/csvImport";
import type { QueryResult } from "../../ui/src/lib/types";

const [runner, envFile, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const env: Record<string, string> = {};
for (const line of readFileSync(envFile, "utf8").split("\n")) {
  const m = /^export (\w+)='(.*)'$/.exec(line);
  if (m) env[m[1]] = m[2];
}
const work = mkdtempSync(path.join(os.tmpdir(), "tabulo-bench-transfer-"));
const ms = (t0: bigint) => Number(process.hrtime.bigint() - t0) / 1e6;
const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs: number[], digits: number) => {
  const s = sorted(xs);
  return `${s[0].toFixed(digits)} / ${median(s).toFixed(digits)} / ${s[s.length - 1].toFixed(digits)}`;
};
const CSV = { delimiter: ",", header: true, nullAsEmpty: true, lineBreakToSpace: false, escapeFormulas: true };

interface Server {
  label: string;
  client: string;
  schema: string;
  config: Record<string, unknown>;
  password: string;
  /** Runs SQL with the vendor's client; `out` receives its standard output. */
  sql: (sql: string, out?: string) => void;
  columns: string;
  fill: (n: number) => string;
  quote: (name: string) => string;
  cliExport: (file: string) => void;
  cliImport: (file: string) => void;
}

function profile(driver: string, port: string, user: string, database: string) {
  return { id: "", name: "bench", driver, host: env.TABULO_TEST_PG_HOST, port: Number(port), user, database, sslMode: "disable", passwordMode: "ask", color: "", tag: "", group: "", bootstrap: "", ssh: null };
}

function run(cmd: string, args: string[], extraEnv: Record<string, string>, out?: string) {
  const fd = out ? openSync(out, "w") : "pipe";
  try {
    execFileSync(cmd, args, { env: { ...process.env, ...extraEnv }, stdio: ["ignore", fd, "inherit"], maxBuffer: 1 << 30 });
  } finally {
    if (typeof fd === "number") closeSync(fd);
  }
}

const pgArgs = () => ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env.TABULO_TEST_PG_HOST, "-p", env.TABULO_TEST_PG_PLAIN_PORT, "-U", env.TABULO_TEST_PG_USER, "-d", env.TABULO_TEST_PG_DB];
const pgEnv = () => ({ PGPASSWORD: env.TABULO_TEST_PG_PASSWORD, PGSSLMODE: "disable" });
const myArgs = () => ["-h", env.TABULO_TEST_MY_HOST, "-P", env.TABULO_TEST_MY_PLAIN_PORT, "-u", env.TABULO_TEST_MY_USER, "--skip-ssl", "--local-infile=1", env.TABULO_TEST_MY_DB];
const myEnv = () => ({ MYSQL_PWD: env.TABULO_TEST_MY_PASSWORD });

const SERVERS: Server[] = [
  {
    label: "PostgreSQL",
    client: "psql \\copy",
    schema: "public",
    config: profile("postgres", env.TABULO_TEST_PG_PLAIN_PORT, env.TABULO_TEST_PG_USER, env.TABULO_TEST_PG_DB),
    password: env.TABULO_TEST_PG_PASSWORD,
    sql: (sql, out) => run("psql", [...pgArgs(), "-c", sql], pgEnv(), out),
    columns: `id int PRIMARY KEY, name text, email text, score int, amount numeric(12,2), created timestamp, flag boolean, note text, code varchar(20), ratio double precision`,
    fill: (n) =>
      `SELECT g, 'name ' || g, 'user' || g || '@example.com', g % 1000, g * 1.25, timestamp '2024-01-01' + g * interval '1 second', g % 2 = 0,
         CASE WHEN g % 10 = 0 THEN NULL ELSE 'note, with "quotes" ' || g END, 'C' || (g % 97), g / 7.0 FROM generate_series(1, ${n}) g`,
    quote: (n) => `"${n}"`,
    cliExport: (file) => run("psql", [...pgArgs(), "-c", `\\copy (SELECT * FROM bench_export) TO '${file}' CSV HEADER`], pgEnv()),
    cliImport: (file) => run("psql", [...pgArgs(), "-c", `\\copy bench_import FROM '${file}' CSV HEADER`], pgEnv()),
  },
  {
    label: "MariaDB",
    client: "mariadb",
    schema: env.TABULO_TEST_MY_DB,
    config: profile("mysql", env.TABULO_TEST_MY_PLAIN_PORT, env.TABULO_TEST_MY_USER, env.TABULO_TEST_MY_DB),
    password: env.TABULO_TEST_MY_PASSWORD,
    sql: (sql, out) => run("mariadb", [...myArgs(), "-e", sql], myEnv(), out),
    columns: `id int PRIMARY KEY, name text, email text, score int, amount decimal(12,2), created datetime, flag tinyint(1), note text, code varchar(20), ratio double`,
    fill: (n) =>
      `SELECT seq, CONCAT('name ', seq), CONCAT('user', seq, '@example.com'), seq % 1000, seq * 1.25, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND, seq % 2 = 0,
         IF(seq % 10 = 0, NULL, CONCAT('note, with "quotes" ', seq)), CONCAT('C', seq % 97), seq / 7.0 FROM seq_1_to_${n}`,
    quote: (n) => "`" + n + "`",
    // The client's own export to a file: its batch output (tab-separated), written by the client.
    cliExport: (file) => run("mariadb", [...myArgs(), "-B", "-e", "SELECT * FROM bench_export"], myEnv(), file),
    cliImport: (file) =>
      run("mariadb", [...myArgs(), "-e", `LOAD DATA LOCAL INFILE '${file}' INTO TABLE bench_import FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '"' ESCAPED BY '' LINES TERMINATED BY '\\n' IGNORE 1 LINES`], myEnv()),
  },
];

/** One runner process answering requests in order; `picks` answer its file dialogs. */
function startRunner(picks: string[]) {
  const child = spawn(runner, picks.flatMap((p) => ["--pick", p]), {
    env: { PATH: process.env.PATH ?? "", HOME: work, LANG: process.env.LANG ?? "C.UTF-8", XDG_CONFIG_HOME: path.join(work, "config") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting: ((line: string) => void)[] = [];
  createInterface({ input: child.stdout, crlfDelay: Infinity }).on("line", (line) => waiting.shift()?.(line));
  const call = <T>(cmd: string, args: object): Promise<T> =>
    new Promise((resolve, reject) => {
      waiting.push((line) => {
        const reply = JSON.parse(line);
        if ("ok" in reply) resolve(reply.ok as T);
        else reject(new Error(`${cmd}: ${reply.err}`));
      });
      child.stdin.write(JSON.stringify({ cmd, args }) + "\n");
    });
  const end = () =>
    new Promise<void>((resolve) => {
      child.once("exit", () => resolve());
      child.stdin.end();
    });
  return { call, end };
}

let peakHeap = 0;
const sampleHeap = () => {
  peakHeap = Math.max(peakHeap, process.memoryUsage().heapUsed + process.memoryUsage().arrayBuffers);
};

async function appExport(s: Server, file: string) {
  const t0 = process.hrtime.bigint();
  const r = startRunner([file]);
  const session = await r.call<{ id: string }>("connect", { config: s.config, password: s.password });
  const target = await r.call<string>("pick_path", { mode: "save", defaultName: "bench_export.csv", filterName: "CSV", extensions: ["csv"] });
  const n = await r.call<number>("export_csv", { sessionId: session.id, sql: `SELECT * FROM ${s.quote(s.schema)}.${s.quote("bench_export")}`, path: target, ...CSV });
  if (n !== 1000000) throw new Error(`${n} rows exported`);
  await r.end();
  return ms(t0);
}

// What the export did before export_csv, for comparison: the rows sent to the page, toCsv, write_text_file.
async function pageExport(s: Server, file: string) {
  const t0 = process.hrtime.bigint();
  const r = startRunner([file]);
  const session = await r.call<{ id: string }>("connect", { config: s.config, password: s.password });
  const results = await r.call<QueryResult[]>("execute", { sessionId: session.id, sql: `SELECT * FROM ${s.quote(s.schema)}.${s.quote("bench_export")}` });
  sampleHeap();
  const text = toCsv(results[0].columns, results[0].rows, CSV);
  sampleHeap();
  const target = await r.call<string>("pick_path", { mode: "save", defaultName: "bench_export.csv", filterName: "CSV", extensions: ["csv"] });
  await r.call("write_text_file", { path: target, contents: text });
  await r.end();
  return ms(t0);
}

const IMPORT_ROWS = 1000000;

// The CSV import dialog's path: the start of the picked file for the preview and the mapping, then import_csv,
// which reads the whole file in the core and loads it in one transaction.
async function appImport(s: Server, file: string) {
  const t0 = process.hrtime.bigint();
  const r = startRunner([file]);
  const session = await r.call<{ id: string }>("connect", { config: s.config, password: s.password });
  const structure = r.call<{ columns: { name: string }[] }>("table_structure", { sessionId: session.id, schema: s.schema, table: "bench_import" });
  const picked = await r.call<string>("pick_path", { mode: "open", filterName: "CSV", extensions: ["csv", "tsv", "txt"] });
  const sample = await r.call<TextSample>("read_text_sample", { path: picked, maxBytes: SAMPLE_BYTES });
  const delimiter = guessDelimiter(previewText(sample));
  const preview = previewOf(sample, delimiter, true);
  if (preview.error) throw new Error(preview.error);
  const names = (await structure).columns.map((c) => c.name);
  const mapped = mappedColumns(names, autoMapping(names, fileColumns(preview.rows, true), true));
  const ran = await r.call<number>("import_csv", {
    sessionId: session.id,
    path: picked,
    schema: s.schema,
    table: "bench_import",
    delimiter,
    header: true,
    emptyAsNull: true,
    columns: mapped.map(([c]) => c),
    fields: mapped.map(([, i]) => i),
  });
  if (ran !== IMPORT_ROWS) throw new Error(`${ran} rows imported`);
  await r.end();
  return ms(t0);
}

function timed(fn: () => void) {
  const t0 = process.hrtime.bigint();
  fn();
  return ms(t0);
}

async function bench(s: Server) {
  s.sql(`DROP TABLE IF EXISTS bench_export, bench_import`);
  s.sql(`CREATE TABLE bench_export (${s.columns}); INSERT INTO bench_export ${s.fill(1000000)}; ANALYZE TABLE bench_export`.replace("ANALYZE TABLE", s.label === "PostgreSQL" ? "ANALYZE" : "ANALYZE TABLE"), "/dev/null");
  s.sql(`CREATE TABLE bench_import (${s.columns})`);
  // The file to import: the application's own export of the 1,000,000-row table (the same CSV on both servers).
  const importFile = path.join(work, "import.csv");
  {
    const r = startRunner([importFile]);
    const session = await r.call<{ id: string }>("connect", { config: s.config, password: s.password });
    await r.call("pick_path", { mode: "save", extensions: ["csv"] });
    await r.call("export_csv", { sessionId: session.id, sql: `SELECT * FROM ${s.quote(s.schema)}.${s.quote("bench_export")}`, path: importFile, ...CSV });
    await r.end();
  }

  const exp = { app: [] as number[], cli: [] as number[], page: [] as number[] };
  const imp = { app: [] as number[], cli: [] as number[] };
  for (let i = 0; i < runs; i++) {
    const appFile = path.join(work, `app-${i}.csv`);
    const cliFile = path.join(work, `cli-${i}.csv`);
    exp.app.push(await appExport(s, appFile));
    exp.cli.push(timed(() => s.cliExport(cliFile)));
    if (i === 0) {
      const pageFile = path.join(work, "page.csv");
      exp.page.push(await pageExport(s, pageFile));
      const same = readFileSync(pageFile).equals(readFileSync(appFile));
      console.log(`${s.label} export files: tabulo ${statSync(appFile).size} bytes (${same ? "the same bytes as" : "DIFFERENT from"} the page's toCsv), ${s.client} ${statSync(cliFile).size} bytes`);
      if (!same) process.exitCode = 1;
      rmSync(pageFile);
    }
    rmSync(appFile);
    rmSync(cliFile);
    s.sql("TRUNCATE bench_import");
    imp.app.push(await appImport(s, importFile));
    s.sql("TRUNCATE bench_import");
    imp.cli.push(timed(() => s.cliImport(importFile)));
    s.sql("SELECT count(*) FROM bench_import", path.join(work, "count.txt"));
    if (!/\b1000000\b/.test(readFileSync(path.join(work, "count.txt"), "utf8"))) throw new Error(`${s.label}: the client's import did not load 1,000,000 rows`);
  }
  const line = (what: string, a: number[], c: number[], target: number) => {
    const ratios = a.map((t, i) => t / c[Math.min(i, c.length - 1)]);
    console.log(
      `${what.padEnd(46)} tabulo ${spread(a, 0).padStart(20)} ms  ${s.client} ${spread(c, 0).padStart(20)} ms  ratio ${spread(ratios, 2)} (target <= ${target})`,
    );
  };
  line(`export 1,000,000 x 10 to CSV, ${s.label}`, exp.app, exp.cli, 3);
  line(`import 1,000,000 CSV rows, ${s.label}`, imp.app, imp.cli, 3);
  line(`(export through the page's toCsv, 1 run)`, exp.page, exp.cli, 3);
  s.sql(`DROP TABLE IF EXISTS bench_export, bench_import`);
  rmSync(importFile);
}

async function main() {
  for (const s of SERVERS) await bench(s);
  console.log(`page-side peak heap of the toCsv path ${(peakHeap / 1048576).toFixed(0)} MB`);
  rmSync(work, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
