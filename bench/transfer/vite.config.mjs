// Builds the export and import benchmark into one Node script with the page's own sources.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export default {
  root: here,
  logLevel: "warn",
  build: {
    ssr: path.join(here, "transfer_bench.ts"),
    outDir: path.resolve(here, "../../build/bench/transfer"),
    emptyOutDir: true,
    target: "node20",
    rollupOptions: { output: { entryFileNames: "transfer_bench.mjs" } },
  },
};
