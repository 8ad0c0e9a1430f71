// The grid benchmark page: the real table data tab, fed pages from the benchmark host's /rows reply (read as
// text and packed, as the page's command client does with fetch_table). The host calls window.gridBench and
// prints the figures.

import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { BackendApi } from "../../ui/src/frame/backend";
import { packTablePage } from "../../ui/src/lib/tableData/packedPage";
import type { TablePage, TableStructure } from "../../ui/src/lib/types";
import type { TabHost } from "../../ui/src/host/contract";
import { TableDataTab } from "../../ui/src/table/TableDataTab";
import "../../ui/src/styles.css";
import { frame, median, rowsPainted, sleep } from "../support/page_bench";

const structure: TableStructure = { columns: [], indexes: [], primaryKey: ["id"] };
let deliver: ((page: TablePage) => void) | null = null;

const api = {
  fetchTable: () =>
    new Promise<TablePage>((resolve) => {
      deliver = resolve;
    }),
  tableStructure: async () => structure,
  tableInfo: async () => [] as [string, string][],
} as unknown as BackendApi;

const host: TabHost = {
  sessionId: "bench",
  driver: "postgres",
  schema: "public",
  safeMode: false,
  inTransaction: false,
  log: () => {},
  toast: () => {},
  setMenu: () => {},
  openTable: () => {},
  setLoading: () => {},
};

let setMounted: (key: number) => void = () => {};
function Bench() {
  const [key, setKey] = useState(0);
  setMounted = setKey;
  if (key === 0) return null;
  return (
    <div style={{ height: "100%" }}>
      <TableDataTab
        key={key}
        host={host}
        api={api}
        schema="public"
        table="bench"
        isView={false}
        active
        onDetails={() => {}}
        register={() => {}}
        onPending={() => {}}
        onExport={() => {}}
        onImportCsv={() => {}}
      />
    </div>
  );
}
createRoot(document.getElementById("root")!).render(<Bench />);

let serial = 0;

async function reply(n: number, read: "packed" | "parsed" = "packed"): Promise<{ page: TablePage; bytes: number }> {
  const r = await fetch(`/rows?n=${n}`);
  const bytes = Number(r.headers.get("Content-Length") ?? 0);
  const page = read === "packed" ? packTablePage(await r.text()) : ((await r.json()) as TablePage);
  return { page, bytes };
}

/** The time to turn a 100,000-row reply's text into a page: packed (the scan) and fully parsed. */
async function readTimes() {
  const text = await (await fetch("/rows?n=100000")).text();
  const pack: number[] = [];
  const parse: number[] = [];
  for (let run = 0; run < 8; run++) {
    let t0 = performance.now();
    packTablePage(text);
    pack.push(performance.now() - t0);
    t0 = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - t0);
    await sleep(50);
  }
  return { pack: median(pack.slice(1)), parse: median(parse.slice(1)) };
}

/** A fresh tab waiting for its page. */
async function mountTab() {
  deliver = null;
  setMounted(++serial);
  while (!deliver) await frame();
  await frame();
  await frame();
}

/** From the page's data being handed to the tab to the end of the first frame that shows its rows. */
async function firstPaint(page: TablePage): Promise<number> {
  const t0 = performance.now();
  deliver!(page);
  await rowsPainted(".table-tab");
  return performance.now() - t0;
}

/**
 * From the tab's call for its page to the end of the first frame that shows its rows: the reply carried from
 * the host (a custom-scheme response, as the bridge carries small replies), packed, handed over and painted.
 */
async function callToPaint(n: number): Promise<number> {
  await mountTab();
  const t0 = performance.now();
  const data = await reply(n);
  deliver!(data.page);
  await rowsPainted(".table-tab");
  return performance.now() - t0;
}

/**
 * Scrolls `steps` frames of `step` pixels each, from the top: 100 rows go back and forth, 100,000 rows straight
 * on. Returns the median time between frames and the mean time the grid itself takes per frame (the scroll
 * handled, the rows rendered and laid out, all synchronously).
 */
async function scroll(steps: number, step: number) {
  const grid = document.querySelector(".table-tab .grid") as HTMLElement;
  const max = grid.scrollHeight - grid.clientHeight;
  let work = 0;
  const intervals: number[] = [];
  let last = await frame();
  let y = 0;
  let dir = 1;
  for (let i = 1; i <= steps; i++) {
    y += dir * step;
    if (y >= max || y <= 0) {
      y = Math.max(0, Math.min(max, y));
      dir = -dir;
    }
    const t0 = performance.now();
    flushSync(() => {
      grid.scrollTop = y;
      grid.dispatchEvent(new Event("scroll"));
    });
    void grid.lastElementChild!.lastElementChild!.getBoundingClientRect();
    work += performance.now() - t0;
    const t = await frame();
    intervals.push(t - last);
    last = t;
  }
  return { work: work / steps, interval: median(intervals) };
}

window.gridBench = {
  async timing() {
    const sizes = [100, 100_000] as const;
    const speeds = { screen: 0, wheel: 3 * 23 }; // px per frame; 0 = the grid's height
    const paint: Record<number, number[]> = { 100: [], 100000: [] };
    const called: Record<number, number[]> = { 100: [], 100000: [] };
    const scrolls: Record<string, Record<number, { work: number[]; interval: number[] }>> = {};
    for (const sp of Object.keys(speeds)) scrolls[sp] = { 100: { work: [], interval: [] }, 100000: { work: [], interval: [] } };
    for (let run = 0; run < 10; run++) {
      for (const n of sizes) {
        const data = await reply(n);
        await mountTab();
        const ms = await firstPaint(data.page);
        if (run > 0) paint[n].push(ms); // the first run of each size warms the code up
        if (run % 3 === 1) {
          for (const [sp, px] of Object.entries(speeds)) {
            const grid = document.querySelector(".table-tab .grid") as HTMLElement;
            const s = await scroll(240, px || grid.clientHeight);
            scrolls[sp][n].work.push(s.work);
            scrolls[sp][n].interval.push(s.interval);
            grid.scrollTop = 0;
            await frame();
          }
        }
        setMounted(0);
        await sleep(100);
        const fromCall = await callToPaint(n);
        if (run > 0) called[n].push(fromCall);
        setMounted(0);
        await sleep(100);
      }
    }
    const med = (x: Record<number, number[]>) => ({ 100: median(x[100]), 100000: median(x[100000]) });
    const out: Record<string, unknown> = { paint: med(paint), called: med(called), read: await readTimes() };
    for (const sp of Object.keys(speeds)) {
      out[sp] = {
        interval: med({ 100: scrolls[sp][100].interval, 100000: scrolls[sp][100000].interval }),
        work: med({ 100: scrolls[sp][100].work, 100000: scrolls[sp][100000].work }),
      };
    }
    return out;
  },
  /** The tab shown with an empty page: the memory baseline. */
  async base() {
    await mountTab();
    deliver!({ result: { columns: [], rows: [], affected: null, elapsedMs: 0 }, total: 0, estimated: false, sql: "" });
    for (;;) {
      await frame();
      if (document.querySelector(".table-tab .g-placeholder")) break;
    }
    return true;
  },
  /** The reply fully parsed (every cell a string) and held without any view: what the data takes as values. */
  async raw(n: number) {
    (window as unknown as { held: unknown }).held = (await reply(n, "parsed")).page;
    return true;
  },
  /** The tab holding a page of 100 rows: the same screenful of rows painted, next to none of the data. */
  async small() {
    return window.gridBench.hold(100 as never);
  },
  /** The tab holding a page of `n` rows; resolves with the reply's size in bytes. */
  async hold(n: number) {
    const data = await reply(n);
    await mountTab();
    await firstPaint(data.page);
    return data.bytes;
  },
};
