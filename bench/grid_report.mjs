// Prints the grid benchmark's figures from the JSON lines that tabulo-bench-grid writes (read on stdin).
let text = "";
for await (const chunk of process.stdin) text += chunk;
const lines = text
  .split("\n")
  .filter((l) => l.startsWith("{"))
  .map((l) => JSON.parse(l));
const t = lines.find((l) => l.timing)?.timing;
const hold = lines.find((l) => l.memory === "hold");
const raw = lines.find((l) => l.memory === "raw");
const small = lines.find((l) => l.memory === "small");
if (!t || !hold || !raw || !small) {
  console.error(text);
  throw new Error("the grid benchmark did not print all its figures");
}
const ms = (x) => `${x.toFixed(1).padStart(6)} ms`;
const pair = (x) => `100,000 rows ${ms(x[100000])}, 100 rows ${ms(x[100])}, ratio ${(x[100000] / x[100]).toFixed(2)}`;
const mb = (b) => `${(b / 1e6).toFixed(1)} MB`;
console.log("grid: the table data tab in a WebKitGTK web view, pages of 10 mixed columns (medians)");
console.log(`  first paint after the page's data arrives:   ${pair(t.paint)} (target <= 1.5)`);
console.log(`  scrolling a screenful a frame, frame time:    ${pair(t.screen.interval)} (target <= 1.2)`);
console.log(`  scrolling three rows a frame, frame time:     ${pair(t.wheel.interval)} (target <= 1.2)`);
console.log(`  the grid's own work per frame (screenful):   ${pair(t.screen.work)}`);
console.log(`  reading a 100,000-row reply: packed (one scan) ${ms(t.read.pack)}, JSON.parse ${ms(t.read.parse)}`);
// Each figure is the web process's memory over the same tab showing an empty page, measured in its own process.
const held = hold.heldRssAnon - hold.baseRssAnon;
const shown = small.heldRssAnon - small.baseRssAnon;
const parsed = raw.heldRssAnon - raw.baseRssAnon;
const x = (b) => `${(b / hold.replyBytes).toFixed(2)} x`;
console.log(
  `  page memory held for 100,000 x 10: ${mb(held - shown)} for a ${mb(hold.replyBytes)} reply, ${x(held - shown)} ` +
    `(target <= 3.0): the tab showing it ${mb(held)} (${x(held)}) less the tab showing 100 rows ${mb(shown)}`,
);
console.log(`  the reply fully parsed, held alone: ${mb(parsed)}, ${x(parsed)}`);
