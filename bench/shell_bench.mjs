// Shell benchmarks: start-up against a bare web view, and the bridge against the page's own JSON.parse.
// Each figure is a ratio of two measurements taken in the same run on the same display.
//   node bench/shell_bench.mjs <path to tabulo-bench-shell>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const binary = process.argv[2];
if (!binary) throw new Error("usage: shell_bench.mjs <tabulo-bench-shell>");

function freshEnv() {
  const home = mkdtempSync(path.join(os.tmpdir(), "tabulo-bench-"));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      NO_AT_BRIDGE: "1",
    },
  };
}

// Runs one mode; resolves with the milliseconds from the process start to its first output line and the
// lines it printed.
function runOnce(mode) {
  const { home, env } = freshEnv();
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(binary, [mode], { env, stdio: ["ignore", "pipe", "inherit"] });
    let firstMs = null;
    let out = "";
    child.stdout.on("data", (d) => {
      if (firstMs === null) firstMs = Number(process.hrtime.bigint() - t0) / 1e6;
      out += d;
    });
    child.on("error", reject);
    child.on("exit", (code) => {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      if (code !== 0 || firstMs === null) reject(new Error(`${mode} ended with ${code}`));
      else resolve({ ms: firstMs, lines: out.trim().split("\n") });
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The page's clock counts whole milliseconds: below one there is no ratio to give.
const ratio = (a, b) => (b >= 1 ? (a / b).toFixed(2) : "-");
const fmt = (x) => (x < 10 ? x.toFixed(1) : x.toFixed(0)).padStart(6);

// Start-up: alternate the two so that both see the same machine state.
const app = [];
const bare = [];
await runOnce("startup-bare"); // warm the file cache
await runOnce("startup");
for (let i = 0; i < 9; i++) {
  bare.push((await runOnce("startup-bare")).ms);
  app.push((await runOnce("startup")).ms);
}
const startRatio = median(app) / median(bare);
console.log("start-up: process start to the main page's first paint (median of 9)");
console.log(`  application   ${fmt(median(app))} ms`);
console.log(`  bare web view ${fmt(median(bare))} ms`);
console.log(`  ratio         ${startRatio.toFixed(2)}   (target <= 1.5)`);

const bridge = await runOnce("bridge");
const figures = JSON.parse(bridge.lines[0]);
const core = JSON.parse(bridge.lines[1]).coreMs;
if (figures.error) throw new Error(figures.error);
console.log("bridge: invoke to parsed object vs the page's JSON.parse of the same text (medians)");
let offset = 0;
// In the order the page ran them (see kBridgeBench in shell_bench_app.cpp).
for (const [name, runs] of [["64KB", 15], ["256KB", 15], ["1MB", 15], ["2MB", 15], ["20MB", 7]]) {
  const f = figures[name];
  // Per size: the text fetched once, then per run the timed invoke and the same reply as the response body.
  const calls = core.slice(offset + 1, offset + 1 + 2 * runs);
  const coreMs = median(calls.filter((_, i) => i % 2 === 0));
  offset += 1 + 2 * runs;
  console.log(
    `  ${name.padEnd(5)} ${(f.bytes / 1e6).toFixed(2)} MB: invoke ${fmt(f.invokeMs)} ms (core ${fmt(coreMs)} ms),` +
      ` JSON.parse ${fmt(f.parseMs)} ms, ratio ${ratio(f.invokeMs, f.parseMs)} (target <= 2.0);` +
      ` as the response body ${fmt(f.bodyMs)} ms (ratio ${ratio(f.bodyMs, f.parseMs)});` +
      ` longest frame gap ${fmt(f.maxFrameGapMs)} ms`,
  );
}
