// Prints the grid benchmark's figures from the JSON lines that tabulo-bench-grid writes (read on stdin).
import { ms, pair, printMemory, readFigures } from "./support/page_report.mjs";

const figures = await readFigures("the grid benchmark");
const { t } = figures;
const rows = (x) => pair(x, 100000, 100, "100,000 rows", "100 rows");
console.log("grid: the table data tab in a WebKitGTK web view, pages of 10 mixed columns (medians)");
console.log(`  first paint after the page's data arrives:   ${rows(t.paint)} (target <= 1.5)`);
console.log(`  first paint from the tab's call (reply carried and packed): ${rows(t.called)}`);
console.log(`  scrolling a screenful a frame, frame time:    ${rows(t.screen.interval)} (target <= 1.2)`);
console.log(`  scrolling three rows a frame, frame time:     ${rows(t.wheel.interval)} (target <= 1.2)`);
console.log(`  the grid's own work per frame (screenful):   ${rows(t.screen.work)}`);
console.log(`  reading a 100,000-row reply: packed (one scan) ${ms(t.read.pack)}, JSON.parse ${ms(t.read.parse)}`);
// The tab's baseline is the same tab showing an empty page.
printMemory(figures, "100,000 x 10", "3.0");
