// What the benchmark pages in a web view share: waiting for frames and tasks, medians, and the entry points the
// benchmark host (tabulo-bench-grid) calls.

declare global {
  interface Window {
    gridBench: Record<string, (...args: never[]) => Promise<unknown>>;
  }
}

export const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
export const task = () => new Promise<void>((r) => setTimeout(r, 0));
export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
export const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Waits for the end of the first frame that shows a grid row inside `container` (a CSS selector). */
export async function rowsPainted(container: string): Promise<void> {
  for (;;) {
    await frame();
    if (document.querySelector(`${container} .g-row[data-r]`)) break;
  }
  await task();
}
