// Builds the query tab benchmark page with the page's own dependencies (ui/node_modules).
import path from "node:path";
import { fileURLToPath } from "node:url";


const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../../ui");
const modules = path.join(ui, "node_modules");

export default {
  root: here,
  base: "/",
  logLevel: "warn",
  resolve: {
    alias: [
      { find: /^react-dom(\/.*)?$/, replacement: `${modules}/react-dom$1` },
      { find: /^react(\/.*)?$/, replacement: `${modules}/react$1` },
      { find: /^@codemirror\/(.*)$/, replacement: `${modules}/@codemirror/$1` },
    ],
  },
  build: {
    outDir: process.env.TABULO_BENCH_QUERY_OUT ?? path.resolve(here, "../../build/bench/query-page"),
    emptyOutDir: true,
    target: "es2022",
    modulePreload: false,
  },
};
