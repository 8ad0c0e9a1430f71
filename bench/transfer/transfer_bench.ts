// Export of 1,000,000 rows x 10 columns to CSV and import of 100,000 CSV rows, the way the page does them
// (the page's own row writers and import rules, the core's commands through the command runner), against the
// server's own client doing the same in the same run: psql's \copy TO / FROM a file. Each side is timed as a
// whole: process start to the file written (export) or to the rows committed (import). Median of runs.
//
//   node transfer_bench.mjs RUNNER ENV_FILE [runs]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { toCsv } from "../../ui/src/lib/formats/rowFormats";
import { autoMapping, dataRows, fileColumns, importValues, mappedColumns, parsedRows } from "../../ui/src/lib/transfer/csvImport";
import { guessDelimiter } from "../../ui/src/lib/formats/rowFormats";
import type { QueryResult } from "../../ui/src/lib/types";

const [runner, envFile, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const env: Record<string, string> = {};
for (const line of readFileSync(envFile, "utf8").split("\n")) {
  const m = /^export (\w+)='(.*)'$/.exec(line);
  if (m) env[m[1]] = m[2];
}
const work = mkdtempSync(path.join(os.tmpdir(), "tabulo-bench-transfer-"));
const pgEnv = { ...process.env, PGPASSWORD: env.TABULO_TEST_PG_PASSWORD, PGSSLMODE: "disable" };
const pgArgs = ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env.TABULO_TEST_PG_HOST, "-p", env.TABULO_TEST_PG_PLAIN_PORT, "-U", env.TABULO_TEST_PG_USER, "-d", env.TABULO_TEST_PG_DB];
const psql = (sql: string) => execFileSync("psql", [...pgArgs, "-c", sql], { env: pgEnv }).toString();

const config = {
  id: "",
  name: "bench",
  driver: "postgres",
  host: env.TABULO_TEST_PG_HOST,
  port: Number(env.TABULO_TEST_PG_PLAIN_PORT),
  user: env.TABULO_TEST_PG_USER,
  database: env.TABULO_TEST_PG_DB,
  sslMode: "disable",
  passwordMode: "ask",
  color: "",
  tag: "",
  group: "",
  bootstrap: "",
  ssh: null,
};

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

const ms = (t0: bigint) => Number(process.hrtime.bigint() - t0) / 1e6;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

let peakHeap = 0;
const sampleHeap = () => {
  peakHeap = Math.max(peakHeap, process.memoryUsage().heapUsed + process.memoryUsage().arrayBuffers);
};

async function appExport(file: string) {
  const t0 = process.hrtime.bigint();
  const r = startRunner([file]);
  const session = await r.call<{ id: string }>("connect", { config, password: env.TABULO_TEST_PG_PASSWORD });
  const target = await r.call<string>("pick_path", { mode: "save", defaultName: "bench_export.csv", filterName: "CSV", extensions: ["csv"] });
  const n = await r.call<number>("export_csv", {
    sessionId: session.id,
    sql: 'SELECT * FROM "public"."bench_export"',
    path: target,
    delimiter: ",",
    header: true,
    nullAsEmpty: true,
    lineBreakToSpace: false,
    escapeFormulas: true,
  });
  if (n !== 1000000) throw new Error(`${n} rows exported`);
  await r.end();
  return ms(t0);
}

// What the export did before export_csv, for comparison: the rows sent to the page, toCsv, write_text_file.
async function pageExport(file: string) {
  const t0 = process.hrtime.bigint();
  const r = startRunner([file]);
  const session = await r.call<{ id: string }>("connect", { config, password: env.TABULO_TEST_PG_PASSWORD });
  const results = await r.call<QueryResult[]>("execute", { sessionId: session.id, sql: 'SELECT * FROM "public"."bench_export"' });
  sampleHeap();
  const text = toCsv(results[0].columns, results[0].rows, { delimiter: ",", header: true, nullAsEmpty: true, lineBreakToSpace: false, escapeFormulas: true });
  sampleHeap();
  const target = await r.call<string>("pick_path", { mode: "save", defaultName: "bench_export.csv", filterName: "CSV", extensions: ["csv"] });
  await r.call("write_text_file", { path: target, contents: text });
  await r.end();
  return ms(t0);
}

async function appImport(file: string) {
  const t0 = process.hrtime.bigint();
  const r = startRunner([file]);
  const session = await r.call<{ id: string }>("connect", { config, password: env.TABULO_TEST_PG_PASSWORD });
  const structure = r.call<{ columns: { name: string }[] }>("table_structure", { sessionId: session.id, schema: "public", table: "bench_import" });
  const picked = await r.call<string>("pick_path", { mode: "open", filterName: "CSV", extensions: ["csv", "tsv", "txt"] });
  const text = await r.call<string>("read_text_file", { path: picked });
  const rows = parsedRows(text, guessDelimiter(text));
  const names = (await structure).columns.map((c) => c.name);
  const mapped = mappedColumns(names, autoMapping(names, fileColumns(rows, true), true));
  if (process.env.TABULO_BENCH_STEPS) console.log(`  import: read and parse done at ${ms(t0).toFixed(0)} ms`);
  const values = importValues(dataRows(rows, true), mapped, true);
  const ran = await r.call<number>("import_rows", { sessionId: session.id, schema: "public", table: "bench_import", columns: mapped.map(([c]) => c), rows: values });
  if (process.env.TABULO_BENCH_STEPS) console.log(`  import: import_rows done at ${ms(t0).toFixed(0)} ms`);
  if (ran !== 100000) throw new Error(`${ran} rows imported`);
  await r.end();
  return ms(t0);
}

function cli(sql: string) {
  const t0 = process.hrtime.bigint();
  psql(sql);
  return ms(t0);
}

const COLUMNS = `id int PRIMARY KEY, name text, email text, score int, amount numeric(12,2), created timestamp, flag boolean, note text, code varchar(20), ratio double precision`;
const FILL = (n: number) =>
  `SELECT g, 'name ' || g, 'user' || g || '@example.com', g % 1000, g * 1.25, timestamp '2024-01-01' + g * interval '1 second', g % 2 = 0,
     CASE WHEN g % 10 = 0 THEN NULL ELSE 'note, with "quotes" ' || g END, 'C' || (g % 97), g / 7.0 FROM generate_series(1, ${n}) g`;

async function main() {
  psql(`DROP TABLE IF EXISTS bench_export, bench_import, bench_import_src`);
  psql(`CREATE TABLE bench_export (${COLUMNS}); INSERT INTO bench_export ${FILL(1000000)}; ANALYZE bench_export`);
  psql(`CREATE TABLE bench_import_src (${COLUMNS}); INSERT INTO bench_import_src ${FILL(100000)}; CREATE TABLE bench_import (${COLUMNS})`);
  const importFile = path.join(work, "import.csv");
  psql(`\\copy bench_import_src TO '${importFile}' CSV HEADER`);

  const exp = { app: [] as number[], cli: [] as number[], page: [] as number[] };
  const imp = { app: [] as number[], cli: [] as number[] };
  for (let i = 0; i < runs; i++) {
    const appFile = path.join(work, `app-${i}.csv`);
    const cliFile = path.join(work, `cli-${i}.csv`);
    exp.app.push(await appExport(appFile));
    exp.cli.push(cli(`\\copy (SELECT * FROM bench_export) TO '${cliFile}' CSV HEADER`));
    if (i === 0) {
      const pageFile = path.join(work, "page.csv");
      exp.page.push(await pageExport(pageFile));
      const same = readFileSync(pageFile).equals(readFileSync(appFile));
      console.log(`export files: tabulo ${statSync(appFile).size} bytes (${same ? "the same bytes as" : "DIFFERENT from"} the page's toCsv), psql ${statSync(cliFile).size} bytes`);
      if (!same) process.exitCode = 1;
      rmSync(pageFile);
    }
    rmSync(appFile);
    rmSync(cliFile);
    psql("TRUNCATE bench_import");
    imp.app.push(await appImport(importFile));
    psql("TRUNCATE bench_import");
    imp.cli.push(cli(`\\copy bench_import FROM '${importFile}' CSV HEADER`));
  }
  const line = (what: string, a: number[], c: number[], target: number) => {
    const [am, cm] = [median(a), median(c)];
    console.log(`${what}  tabulo ${am.toFixed(0)} ms  psql \\copy ${cm.toFixed(0)} ms  ratio ${(am / cm).toFixed(2)} (target <= ${target})`);
  };
  line("export 1,000,000 x 10 to CSV, PostgreSQL", exp.app, exp.cli, 3);
  line("import 100,000 CSV rows, PostgreSQL     ", imp.app, imp.cli, 5);
  line("(export through the page's toCsv, 1 run)  ", exp.page, exp.cli, 3);
  const csvBytes = statSync(importFile).size * 10;
  console.log(`page-side peak heap of the toCsv path ${(peakHeap / 1048576).toFixed(0)} MB (CSV about ${(csvBytes / 1048576).toFixed(0)} MB)`);
  psql(`DROP TABLE IF EXISTS bench_export, bench_import, bench_import_src`);
  rmSync(work, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
