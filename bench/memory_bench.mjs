// Memory per window: the total proportional set size (PSS) of the application and every process it started
// (web processes, network process), with the connection window and 1, then 3, workspace windows each showing
// a table, against a bare web view showing an empty page (build/bench/tabulo-bench-shell bare-hold) in the
// same run. Drives the real application (build/tests/tabulo-e2e-app) through WebKitWebDriver, as the
// end-to-end tests do, against the PostgreSQL test server.
//   node bench/memory_bench.mjs <path to tabulo-bench-shell>
// Needs the test servers' environment (TABULO_TEST_* from scripts/test-servers.sh) and selenium-webdriver
// installed in tests/e2e (npm ci there).
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { bridgeCall, env, makeHome, startApp, switchToLabel, testProfile, waitFor } from "../tests/e2e/harness.mjs";

const bareBinary = process.argv[2];
if (!bareBinary) throw new Error("usage: memory_bench.mjs <tabulo-bench-shell>");

const TABLE = "bench_memory_rows";
const ROWS = 20000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- process memory ---------------------------------------------------------------------------------------

function children() {
  const byParent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;
    }
    const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    if (!byParent.has(ppid)) byParent.set(ppid, []);
    byParent.get(ppid).push(Number(name));
  }
  return byParent;
}

// The PSS (and the private, unshared part: USS) in kB of `root`'s descendants (with `root` itself unless `withoutRoot`), and their names.
function treePss(root, withoutRoot = false) {
  const byParent = children();
  const pids = withoutRoot ? [...(byParent.get(root) ?? [])] : [root];
  let total = 0;
  let own = 0;
  const names = [];
  for (let i = 0; i < pids.length; i++) {
    const pid = pids[i];
    pids.push(...(byParent.get(pid) ?? []));
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)[1]);
      total += field("Pss");
      own += field("Private_Clean") + field("Private_Dirty");
      names.push(readFileSync(`/proc/${pid}/comm`, "utf8").trim());
    } catch {
      // the process ended meanwhile
    }
  }
  return { kb: total, own, names };
}

// Where a process's PSS lies, in kB by kind of mapping: the C heap, other anonymous memory (the script
// engine's heap and WebKit's own allocator), shared memory (rendering buffers), and files (code, fonts).
function pssByKind(pid) {
  const kinds = { heap: 0, anonymous: 0, shared: 0, files: 0 };
  let kind = "anonymous";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      kind = name === "[heap]" ? "heap" : name === "" || name.startsWith("[") ? "anonymous" : /memfd:|\/dev\/shm|SYSV|\(deleted\)/.test(name) ? "shared" : "files";
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) kinds[kind] += Number(pss[1]);
  }
  return kinds;
}

// The web processes' PSS by kind of mapping, summed.
function webProcessKinds(root) {
  const byParent = children();
  const pids = [...(byParent.get(root) ?? [])];
  const sum = { heap: 0, anonymous: 0, shared: 0, files: 0 };
  for (let i = 0; i < pids.length; i++) {
    pids.push(...(byParent.get(pids[i]) ?? []));
    try {
      if (!readFileSync(`/proc/${pids[i]}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      for (const [k, v] of Object.entries(pssByKind(pids[i]))) sum[k] += v;
    } catch {
      // ended meanwhile
    }
  }
  return sum;
}

// Settled memory: after four quiet seconds, the least of five readings a second apart.
async function settled(root, withoutRoot = false) {
  await sleep(4000);
  let best = null;
  for (let i = 0; i < 5; i++) {
    const m = treePss(root, withoutRoot);
    if (best === null || m.kb < best.kb) best = m;
    await sleep(1000);
  }
  return best;
}

// --- the bare web view ------------------------------------------------------------------------------------

async function bare() {
  const home = makeHome();
  const child = spawn(bareBinary, ["bare-hold"], {
    env: { ...process.env, DISPLAY: env("TABULO_TEST_DISPLAY"), HOME: home, XDG_CACHE_HOME: `${home}/cache`, XDG_DATA_HOME: `${home}/data`, NO_AT_BRIDGE: "1" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => String(d).includes("painted") && resolve());
    child.on("exit", (code) => reject(new Error(`bare web view ended with ${code}`)));
  });
  const m = await settled(child.pid);
  child.kill("SIGTERM");
  await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  return m;
}

// --- the application --------------------------------------------------------------------------------------

const config = () =>
  testProfile({
    name: "Memory",
    driver: "postgres",
    host: env("TABULO_TEST_PG_HOST"),
    port: Number(env("TABULO_TEST_PG_PORT")),
    user: env("TABULO_TEST_PG_USER"),
    database: env("TABULO_TEST_PG_DB"),
  });

async function call(d, name, args) {
  const r = await bridgeCall(d, name, args);
  if (r.status !== 200) throw new Error(`${name}: ${JSON.stringify(r)}`);
  return r.body;
}

// Connects a session from window "main", opens its workspace and the table in it; leaves the driver on "main".
async function openWorkspace(d, n) {
  await switchToLabel(d, "main");
  const session = await call(d, "connect", { config: { ...config(), name: `Memory ${n}` }, password: env("TABULO_TEST_PG_PASSWORD") });
  if (n === 1) {
    await call(d, "run_statements", {
      sessionId: session.id,
      statements: [
        `DROP TABLE IF EXISTS ${TABLE}`,
        `CREATE TABLE ${TABLE} (id integer PRIMARY KEY, name text, score integer, note text, created timestamp)`,
        `INSERT INTO ${TABLE} SELECT g, 'person ' || g, g % 1000, 'note ' || g, timestamp '2024-01-01' + g * interval '1 minute' FROM generate_series(1, ${ROWS}) g`,
      ],
      transaction: false,
    });
  }
  await call(d, "open_workspace", { sessionId: session.id, title: `Memory ${n}` });
  await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === n + 1, 20000);
  await switchToLabel(d, `ws-${session.id}`);
  const item = `.sb-item[data-group="tables"][title="${TABLE}"]`;
  await waitFor("the table in the sidebar", async () => (await d.findElements({ css: item })).length === 1, 20000);
  await d.findElement({ css: item }).click();
  const status = () => d.executeScript("return document.querySelector('.tab-pane:not([hidden]) .table-status')?.textContent ?? ''");
  await waitFor("the table's first page", async () => /^1-300 of /.test(await status()), 20000);
  // The connection window stays hidden behind the workspaces, as it is for a user.
  await switchToLabel(d, "main");
  return session.id;
}

const mb = (kb) => (kb / 1024).toFixed(1).padStart(7);
const uss = (m) => `USS ${mb(m.own)} MB`;
const processes = (names) => {
  const counts = {};
  for (const n of names) counts[n] = (counts[n] ?? 0) + 1;
  return Object.entries(counts)
    .map(([n, c]) => `${n}${c > 1 ? ` x${c}` : ""}`)
    .join(", ");
};

const base = await bare();
// Drawn as the application draws (the test executable otherwise keeps compositing for its screenshots).
const app = await startApp(makeHome(), ["--shipped-drawing"]);
let one;
let three;
try {
  const d = app.driver;
  await waitFor("window main", async () => (await d.getAllWindowHandles()).length === 1, 20000);
  const first = await openWorkspace(d, 1);
  one = await settled(app.driverPid, true);
  one.web = webProcessKinds(app.driverPid);
  await openWorkspace(d, 2);
  await openWorkspace(d, 3);
  three = await settled(app.driverPid, true);
  three.web = webProcessKinds(app.driverPid);
  await call(d, "run_statements", { sessionId: first, statements: [`DROP TABLE IF EXISTS ${TABLE}`], transaction: false }).catch(() => {});
} finally {
  await app.stop();
}

console.log("memory: total PSS of the application's processes vs a bare web view (same run)");
console.log(`  bare web view (empty page)                      ${mb(base.kb)} MB              ${uss(base)}   [${processes(base.names)}]`);
console.log(`  connection window + 1 workspace (a table open)  ${mb(one.kb)} MB   ratio ${(one.kb / base.kb).toFixed(2)}   ${uss(one)}   [${processes(one.names)}]`);
console.log(`  connection window + 3 workspaces                ${mb(three.kb)} MB   ratio ${(three.kb / base.kb).toFixed(2)}   ${uss(three)}   [${processes(three.names)}]`);
console.log(`  each further workspace                          ${mb((three.kb - one.kb) / 2)} MB   ratio ${((three.kb - one.kb) / 2 / base.kb).toFixed(2)}   USS ${mb((three.own - one.own) / 2)} MB`);
const kinds = (w) => Object.entries(w).map(([k, v]) => `${k} ${mb(v).trim()}`).join(", ");
console.log("  the web process's PSS by kind of mapping (MB):");
console.log(`    connection window + 1 workspace   ${kinds(one.web)}`);
console.log(`    connection window + 3 workspaces  ${kinds(three.web)}`);
