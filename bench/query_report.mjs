// Prints the query tab benchmark's figures from the JSON lines that tabulo-bench-grid writes for the query
// page (read on stdin).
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
  throw new Error("the query tab benchmark did not print all its figures");
}
const ms = (x) => `${x.toFixed(1).padStart(6)} ms`;
const pair = (x, big, little, bigLabel, littleLabel) =>
  `${bigLabel} ${ms(x[big])}, ${littleLabel} ${ms(x[little])}, ratio ${(x[big] / x[little]).toFixed(2)}`;
const mb = (b) => `${(b / 1e6).toFixed(1)} MB`;
console.log("query: the query tab in a WebKitGTK web view (medians)");
console.log(`  first paint after execute's reply arrives: ${pair(t.paint, 100000, 100, "100,000 x 10", "100 rows")} (target <= 1.5)`);
console.log(`  typed character to painted frame:          ${pair(t.typing, 10000, 10, "10,000 lines", "10 lines")} (target <= 1.2)`);
console.log(`  the editor's own work per character:        ${pair(t.sync, 10000, 10, "10,000 lines", "10 lines")}`);
console.log(`  typed letter to completion list shown:      ${pair(t.completion, 5000, 50, "5,000 tables", "50 tables")} (target <= 1.5)`);
const held = hold.heldRssAnon - hold.baseRssAnon;
const shown = small.heldRssAnon - small.baseRssAnon;
const parsed = raw.heldRssAnon - raw.baseRssAnon;
const x = (b) => `${(b / hold.replyBytes).toFixed(2)} x`;
console.log(
  `  page memory held for a 100,000 x 10 result: ${mb(held - shown)} for a ${mb(hold.replyBytes)} reply, ${x(held - shown)} ` +
    `(target <= 1.5): the tab showing it ${mb(held)} (${x(held)}) less the tab showing 100 rows ${mb(shown)}`,
);
console.log(`  the reply fully parsed, held alone: ${mb(parsed)}, ${x(parsed)}`);
