// The query tab benchmark page: the real query tab, its run answered with result sets made from the benchmark
// host's /rows reply (read as text and packed, as the page's command client reads execute's reply). The host
// (tabulo-bench-grid, the same as the grid's) calls window.gridBench and prints the figures.

import { EditorView } from "@codemirror/view";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import type { BackendApi } from "../../ui/src/frame/backend";
import { packQueryResults } from "../../ui/src/lib/tableData/packedPage";
import type { PageResult } from "../../ui/src/lib/types";
import { QueryTab, type QueryHost } from "../../ui/src/query/QueryTab";
import type { TabActions } from "../../ui/src/host/contract";
import "../../ui/src/styles.css";
import { frame, median, rowsPainted, sleep, task } from "../support/page_bench";

let deliver: ((sets: PageResult[]) => void) | null = null;
const api = {
  execute: () =>
    new Promise<PageResult[]>((resolve) => {
      deliver = resolve;
    }),
} as unknown as BackendApi;

const hostWith = (tables: string[]): QueryHost => ({
  sessionId: "bench",
  driver: "postgres",
  objects: { tables, views: [], functions: [] },
  safeMode: false,
  log: () => {},
  addHistory: () => {},
  toast: () => {},
  setMenu: () => {},
  setLoading: () => {},
});

let actions: TabActions = {};
let setMounted: (tab: { key: number; sql: string; tables: string[] } | null) => void = () => {};
function Bench() {
  const [tab, setTab] = useState<{ key: number; sql: string; tables: string[] } | null>(null);
  setMounted = setTab;
  if (!tab) return null;
  return (
    <div style={{ height: "100%" }}>
      <QueryTab
        key={tab.key}
        host={hostWith(tab.tables)}
        api={api}
        initialSql={tab.sql}
        autoRun={false}
        active
        onSqlChange={() => {}}
        onDetails={() => {}}
        register={(a) => void (actions = a)}
        onSaveQuery={() => {}}
      />
    </div>
  );
}
createRoot(document.getElementById("root")!).render(<Bench />);

let serial = 0;

/** execute's reply for a SELECT of n rows x 10 columns, read as the command client reads it. */
const replyText = async (n: number): Promise<string> => (await fetch(`/result?n=${n}`)).text();

async function mountTab(sql: string, tables: string[] = []) {
  setMounted({ key: ++serial, sql, tables });
  while (!document.querySelector(".query-tab .cm-content")) await frame();
  await frame();
  await frame();
}

const editorView = () => EditorView.findFromDOM(document.querySelector(".query-tab .cm-editor") as HTMLElement)!;

/** From the reply handed to the tab to the end of the first frame that shows its rows. */
async function firstPaint(sets: PageResult[]): Promise<number> {
  deliver = null;
  actions.runAll?.();
  while (!deliver) await task();
  const t0 = performance.now();
  deliver!(sets);
  await rowsPainted(".query-tab");
  return performance.now() - t0;
}

/**
 * From the tab's call of execute to the end of the first frame that shows its rows: the reply carried from the
 * host (a custom-scheme response, as the bridge carries small replies), packed, handed over and painted.
 */
async function callToPaint(n: number): Promise<number> {
  deliver = null;
  actions.runAll?.();
  while (!deliver) await task();
  const t0 = performance.now();
  deliver!(packQueryResults(await replyText(n)));
  await rowsPainted(".query-tab");
  return performance.now() - t0;
}

const syncWork: number[] = [];
/** One typed character at the end of the text, to the end of the frame that shows it. */
async function typeOnce(): Promise<number> {
  const view = editorView();
  const end = view.state.doc.length;
  const t0 = performance.now();
  view.dispatch({ changes: { from: end, insert: "x" }, selection: { anchor: end + 1 }, userEvent: "input.type", scrollIntoView: true });
  syncWork.push(performance.now() - t0);
  await frame();
  await task();
  return performance.now() - t0;
}

/** A typed letter after "FROM " to the end of the frame that shows the completion list. */
async function completionOnce(): Promise<number> {
  const view = editorView();
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: "SELECT * FROM " }, selection: { anchor: 14 } });
  await frame();
  await sleep(200);
  const t0 = performance.now();
  view.dispatch({ changes: { from: 14, insert: "t" }, selection: { anchor: 15 }, userEvent: "input.type" });
  for (;;) {
    await frame();
    if (document.querySelector(".cm-tooltip-autocomplete li")) break;
  }
  await task();
  const ms = performance.now() - t0;
  // Closes the list before the next run.
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: "" } });
  await frame();
  return ms;
}

const script = (lines: number) =>
  Array.from({ length: lines }, (_, i) => (i % 5 === 4 ? "" : `SELECT id, name, amount FROM orders_${i} WHERE id = ${i}; -- line ${i}`)).join("\n") + "\n-- ";

window.gridBench = {
  async timing() {
    const sizes = [100, 100_000] as const;
    const replies = { 100: await replyText(100), 100000: await replyText(100_000) };
    const paint: Record<number, number[]> = { 100: [], 100000: [] };
    const called: Record<number, number[]> = { 100: [], 100000: [] };
    for (let run = 0; run < 10; run++) {
      for (const n of sizes) {
        await mountTab("SELECT * FROM bench");
        const ms = await firstPaint(packQueryResults(replies[n]));
        if (run > 0) paint[n].push(ms); // the first run of each size warms the code up
        setMounted(null);
        await sleep(100);
        await mountTab("SELECT * FROM bench");
        const fromCall = await callToPaint(n);
        if (run > 0) called[n].push(fromCall);
        setMounted(null);
        await sleep(100);
      }
    }
    const typing: Record<number, number[]> = { 10: [], 10000: [] };
    const sync: Record<number, number[]> = { 10: [], 10000: [] };
    for (const lines of [10, 10_000, 10, 10_000]) {
      await mountTab(script(lines));
      editorView().focus();
      // The language's parse of a long text goes on in the background for a moment after it opens.
      await sleep(2000);
      syncWork.length = 0;
      for (let i = 0; i < 30; i++) {
        const ms = await typeOnce();
        if (i >= 5) typing[lines].push(ms);
        await sleep(20);
      }
      sync[lines].push(median(syncWork.slice(5)));
      setMounted(null);
      await sleep(100);
    }
    const completion: Record<number, number[]> = { 50: [], 5000: [] };
    for (const tables of [50, 5000, 50, 5000]) {
      await mountTab("", Array.from({ length: tables }, (_, i) => `table_${i}`));
      editorView().focus();
      for (let i = 0; i < 12; i++) {
        const ms = await completionOnce();
        if (i >= 2) completion[tables].push(ms);
      }
      setMounted(null);
      await sleep(100);
    }
    return {
      paint: { 100: median(paint[100]), 100000: median(paint[100000]) },
      called: { 100: median(called[100]), 100000: median(called[100000]) },
      typing: { 10: median(typing[10]), 10000: median(typing[10000]) },
      // The editor's own work per character (the change dispatched, the view updated), frames aside.
      sync: { 10: median(sync[10]), 10000: median(sync[10000]) },
      completion: { 50: median(completion[50]), 5000: median(completion[5000]) },
    };
  },
  /** The tab before any run: the memory baseline. */
  async base() {
    await mountTab("SELECT * FROM bench");
    return true;
  },
  /** The reply fully parsed (every cell a string) and held without any view. */
  async raw(n: number) {
    (window as unknown as { held: unknown }).held = JSON.parse(await replyText(n));
    return true;
  },
  async small() {
    return window.gridBench.hold(100 as never);
  },
  /** The tab showing a run's result of `n` rows. */
  async hold(n: number) {
    const sets = packQueryResults(await replyText(n));
    await mountTab("SELECT * FROM bench");
    await firstPaint(sets);
    return true;
  },
};
