// Builds the bridge benchmark page (the page's own transport, ui/src/frame/shell.ts).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { benchPageConfig } from "../support/page_vite.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export default benchPageConfig(here, path.resolve(here, "../../build/bench/bridge-page"));
