// The page's layers, read from the sources: the rules in lib/ are framework-free and import nothing of the page
// around them (no command client, no shell, no view); the views reach what the workspace hands them through
// host/, never through the window or another view's folder.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

function sources(dir: string): string[] {
  return readdirSync(path.join(src, dir), { withFileTypes: true }).flatMap((e) => {
    const rel = path.join(dir, e.name);
    if (e.isDirectory()) return sources(rel);
    return /\.tsx?$/.test(e.name) ? [rel] : [];
  });
}

/** The folders under src/ (or npm packages, as "npm:name") that a file imports. */
function importsOf(rel: string): string[] {
  const text = readFileSync(path.join(src, rel), "utf8");
  const found: string[] = [];
  for (const m of text.matchAll(/^\s*(?:import|export)\b[^"']*?from\s+["']([^"']+)["']|^\s*import\s+["']([^"']+)["']/gm)) {
    const spec = m[1] ?? m[2];
    if (!spec.startsWith(".")) {
      found.push(`npm:${spec}`);
      continue;
    }
    const target = path.relative(src, path.resolve(path.join(src, path.dirname(rel)), spec));
    found.push(target.split(path.sep)[0]);
  }
  return found;
}

const offenders = (files: string[], allowed: (folder: string, file: string) => boolean) =>
  files.flatMap((f) => importsOf(f).filter((t) => !allowed(t, f)).map((t) => `${f} → ${t}`));

describe("the page's layers", () => {
  it("lib/ imports only lib/ and no framework", () => {
    const framework = (t: string) => /^npm:(react|react-dom|@codemirror\/view)(\/|$)/.test(t);
    expect(offenders(sources("lib"), (t) => t === "lib" || (t.startsWith("npm:") && !framework(t)))).toEqual([]);
  });

  it("the views import the workspace's contract from host/, never the window or the table tab", () => {
    const views = ["structure", "inspect", "details", "query", "assistant", "find", "transfer", "backup", "settings", "grid", "editor"];
    const files = views.flatMap((v) => sources(v));
    expect(offenders(files, (t) => t !== "workspace" && t !== "table")).toEqual([]);
    expect(offenders(sources("host"), (t) => ["host", "lib", "frame", "controls", "npm:react"].includes(t))).toEqual([]);
  });
});
