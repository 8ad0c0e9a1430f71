// Prints the query tab benchmark's figures from the JSON lines that tabulo-bench-grid writes for the query
// page (read on stdin).
import { pair, printMemory, readFigures } from "./support/page_report.mjs";

const figures = await readFigures("the query tab benchmark");
const { t } = figures;
console.log("query: the query tab in a WebKitGTK web view (medians)");
console.log(`  first paint after execute's reply arrives: ${pair(t.paint, 100000, 100, "100,000 x 10", "100 rows")} (target <= 1.5)`);
console.log(`  first paint from the tab's call of execute: ${pair(t.called, 100000, 100, "100,000 x 10", "100 rows")}`);
console.log(`  typed character to painted frame:          ${pair(t.typing, 10000, 10, "10,000 lines", "10 lines")} (target <= 1.2)`);
console.log(`  the editor's own work per character:        ${pair(t.sync, 10000, 10, "10,000 lines", "10 lines")}`);
console.log(`  typed letter to completion list shown:      ${pair(t.completion, 5000, 50, "5,000 tables", "50 tables")} (target <= 1.5)`);
// The tab's baseline is the same tab before any run.
printMemory(figures, "a 100,000 x 10 result", "1.5");
