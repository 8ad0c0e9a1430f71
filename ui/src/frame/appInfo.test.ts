// The application's identity as the packages carry it: the page's package and the core's project.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { APP_VERSION } from "./appInfo";

const read = (path: string) => readFileSync(fileURLToPath(new URL(path, import.meta.url)), "utf8");
const DESCRIPTION = "Tabulo — a free, open-source database client";

it("describes the application and numbers its version alike in the page's package and the core's project", () => {
  const page = JSON.parse(read("../../package.json")) as { version: string; description: string };
  expect([page.version, page.description]).toEqual([APP_VERSION, DESCRIPTION]);
  const project = /project\(tabulo VERSION (\S+) DESCRIPTION "([^"]*)"/.exec(read("../../../CMakeLists.txt"));
  expect(project?.slice(1)).toEqual([APP_VERSION, DESCRIPTION]);
});
