// The bridge benchmark's page: the application's own transport (the one BackendApi uses) timed from the
// call to the parsed reply, against the page's JSON.parse of the same text, and the old way beside it (the
// reply as the response body). tabulo-bench-shell serves this page in place of the application's and calls
// `window.benchBridge()`.
import { fetchTransport, installReplyReceiver } from "../../ui/src/frame/shell";
import { median } from "../support/page_bench";

installReplyReceiver(window);

type Figures = Record<string, number>;

// The reply as the response body, read as the page used to read every reply.
async function bodyInvoke(command: string, args: unknown): Promise<unknown> {
  const r = await fetch("ipc://localhost/" + command, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const v: unknown = await r.json();
  if (!r.ok) throw v;
  return v;
}

async function measure(rows: number, runs: number): Promise<Figures> {
  const args = { rows: String(rows) };
  const text = await (await fetch("ipc://localhost/bench_rows", { method: "POST", body: JSON.stringify(args) })).text();
  const invokeMs: number[] = [];
  const bodyMs: number[] = [];
  const parseMs: number[] = [];
  const gaps: number[] = [];
  for (let i = 0; i < runs; i++) {
    let last = performance.now();
    let gap = 0;
    let on = true;
    const frame = (t: number) => {
      gap = Math.max(gap, t - last);
      last = t;
      if (on) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const t0 = performance.now();
    const value = (await fetchTransport("bench_rows", args)) as { rows: unknown[] };
    invokeMs.push(performance.now() - t0);
    on = false;
    gaps.push(gap);
    if (value.rows.length !== rows) throw new Error("wrong reply");
    const b0 = performance.now();
    const old = (await bodyInvoke("bench_rows", args)) as { rows: unknown[] };
    bodyMs.push(performance.now() - b0);
    if (old.rows.length !== rows) throw new Error("wrong reply");
    const p0 = performance.now();
    JSON.parse(text);
    parseMs.push(performance.now() - p0);
    await new Promise((r) => setTimeout(r, 30));
  }
  return {
    bytes: text.length,
    invokeMs: median(invokeMs),
    bodyMs: median(bodyMs),
    parseMs: median(parseMs),
    maxFrameGapMs: median(gaps),
  };
}

declare global {
  interface Window {
    benchBridge?: (sizes: [string, number, number][]) => Promise<Record<string, Figures>>;
  }
}

window.benchBridge = async (sizes) => {
  const out: Record<string, Figures> = {};
  for (const [name, rows, runs] of sizes) out[name] = await measure(rows, runs);
  return out;
};
