// Builds the statement-function benchmark into one Node script with the page's own sources.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export default {
  root: here,
  logLevel: "warn",
  build: {
    ssr: path.join(here, "split_bench.ts"),
    outDir: process.env.TABULO_BENCH_SQL_OUT ?? path.resolve(here, "../../build/bench/sql"),
    emptyOutDir: true,
    target: "node20",
    rollupOptions: { output: { entryFileNames: "split_bench.mjs" } },
  },
};
