// Builds the grid benchmark page with the page's own dependencies (ui/node_modules).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { benchPageConfig } from "../support/page_vite.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export default benchPageConfig(here, process.env.TABULO_BENCH_GRID_OUT ?? path.resolve(here, "../../build/bench/grid-page"));
