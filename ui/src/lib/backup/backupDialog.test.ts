import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../types";
import { canStart, doneText, formatElapsed, initialSelection, pickOptions, selectedProfile } from "./backupDialog";

const profile = (id: string, database: string, driver: "postgres" | "mysql" = "postgres"): ConnectionConfig => ({
  id,
  name: id,
  driver,
  host: "h",
  port: 0,
  user: "u",
  database,
  sslMode: "prefer",
  passwordMode: "keychain",
  color: "",
  tag: "",
  group: "",
  bootstrap: "",
  ssh: null,
});

describe("backup dialog rules", () => {
  it("starts from the preselected profile, else the first listed one", () => {
    const a = profile("a", "shop");
    const b = profile("b", "crm");
    expect(initialSelection([a, b])).toEqual({ selectedId: "a", database: "shop" });
    expect(initialSelection([a, b], { ...b, database: "current" })).toEqual({ selectedId: "b", database: "current" });
    expect(initialSelection([])).toEqual({ selectedId: "", database: "" });
    expect(selectedProfile([a, b], "b")).toBe(b);
    const start = profile("gone", "x");
    expect(selectedProfile([a], "gone", start)).toBe(start);
    expect(selectedProfile([], "", null)).toBeNull();
  });

  it.each([
    ["backup", "shop", false, { defaultName: "shop-2026-03-01.sql", filterName: "SQL", extensions: ["sql"] }],
    ["backup", "shop", true, { defaultName: "shop-2026-03-01.dump", filterName: "DUMP", extensions: ["dump"] }],
    ["restore", "shop", true, { filterName: "Dump", extensions: ["sql", "dump", "backup"] }],
  ] as const)("%s of %s (custom %s) asks the file dialog for %j", (mode, db, custom, expected) => {
    // 23:30 on the last day of February in UTC+… is already 1 March in UTC: the date is UTC's.
    expect(pickOptions(mode, db, custom, new Date(Date.UTC(2026, 2, 1, 0, 30)))).toEqual(expected);
  });

  it("words the outcome and the elapsed time", () => {
    expect(doneText("backup", "shop", "/b/shop.sql")).toBe("Backed up shop to /b/shop.sql");
    expect(doneText("restore", "shop", "/b/shop.sql")).toBe("Restored /b/shop.sql into shop");
    expect([0, 999, 7_000, 754_000, 3_723_000].map(formatElapsed)).toEqual(["0:00", "0:00", "0:07", "12:34", "1:02:03"]);
  });

  it("starts only with a profile and a database and while idle", () => {
    const a = profile("a", "shop");
    expect(canStart(a, "shop", false)).toBe(true);
    expect(canStart(a, "", false)).toBe(false);
    expect(canStart(null, "shop", false)).toBe(false);
    expect(canStart(a, "shop", true)).toBe(false);
  });
});
