import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { saveJson } from "../settings/settingsStore";
import { clampPanel, loadPanels, PANEL_DEFAULTS, PANELS_KEY } from "./panels";
import {
  addConsoleEntry,
  addHistory,
  canSaveText,
  consoleCount,
  consoleStatement,
  consoleTime,
  containsPassword,
  deleteSavedQuery,
  historyKey,
  initialSaveName,
  loadHistory,
  loadSavedQueries,
  saveQuery,
  savedKey,
  savedNotice,
  type ConsoleEntry,
  type HistoryEntry,
} from "./records";

describe("console", () => {
  it("keeps the latest 401 entries", () => {
    let list: ConsoleEntry[] = [];
    for (let i = 0; i < 402; i++) list = addConsoleEntry(list, `select ${i}`, new Date(2024, 0, 1, 0, 0, 0, i));
    expect(list).toHaveLength(401);
    expect(list[0].sql).toBe("select 1");
    expect(list[400].sql).toBe("select 401");
    expect(consoleCount(list.length)).toBe("401 statements");
    expect(consoleCount(1)).toBe("1 statement");
  });

  it("stamps local time to the millisecond and ends statements with a semicolon", () => {
    expect(consoleTime(new Date(2024, 1, 3, 4, 5, 6, 7))).toBe("2024-02-03 04:05:06.007");
    expect(consoleTime(new Date(999, 11, 31, 23, 59, 59, 999))).toBe("0999-12-31 23:59:59.999");
    expect(consoleStatement("select 1")).toBe("select 1;");
    expect(consoleStatement("select 1;  \n")).toBe("select 1;  \n");
  });
});

describe("query history", () => {
  it("puts a repeated statement first once, and keeps 300", () => {
    let list: readonly HistoryEntry[] = [];
    for (let i = 0; i < 305; i++) list = addHistory(list, `select ${i}`, i);
    expect(list).toHaveLength(300);
    expect(list[0].sql).toBe("select 304");
    list = addHistory(list, "select 100", 999);
    expect(list.filter((e) => e.sql === "select 100")).toEqual([{ sql: "select 100", at: 999 }]);
    expect(list[0].sql).toBe("select 100");
  });

  it.each([
    "ALTER USER app PASSWORD 'x'",
    "alter role app with encrypted password 'md5…'",
    "CREATE ROLE r LOGIN PASSWORD 'p'",
    "CREATE USER u IDENTIFIED BY 'p'",
    "create user u identified\nwith mysql_native_password by 'p'",
    "ALTER USER u IDENTIFIED VIA mysql_native_password USING '*94BDCEBE19083CE2A1F959FD02F964C7AF4CFC29'",
    "SET PASSWORD FOR u = 'p'",
    "SET PASSWORD = PASSWORD('p')",
    "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD='p'",
    "CHANGE REPLICATION SOURCE TO SOURCE_USER='r', SOURCE_PASSWORD='p'",
    "START REPLICA USER='r' PASSWORD='p'",
    "CREATE USER MAPPING FOR app SERVER s OPTIONS (user 'u', password 'p')",
    "SELECT dblink_connect('host=h password=p')",
    "SET PASSWORD FOR u = OLD_PASSWORD('p')",
    "CREATE SUBSCRIPTION s CONNECTION 'host=h sslpassword=p' PUBLICATION pub",
    "GRANT ALL ON *.* TO u IDENTIFIED BY 'p'",
  ])("never records %j", (sql) => {
    expect(containsPassword(sql)).toBe(true);
    const list = [{ sql: "select 1", at: 1 }];
    expect(addHistory(list, sql, 2)).toBe(list);
  });

  it.each([
    "SELECT user, password_expired, password_last_changed FROM mysql.user",
    "SELECT * FROM passwords",
    "SELECT identified FROM t",
    "UPDATE t SET note = 'identifiedby'",
  ])("records %j", (sql) => {
    expect(containsPassword(sql)).toBe(false);
  });

  it("loads only well-formed entries, dropping any that holds a password", () => {
    const s = new MemoryStorage();
    saveJson(s, historyKey("c1"), [{ sql: "select 1", at: 5 }, { sql: 3 }, "x", { sql: "ALTER USER a PASSWORD 'b'", at: 6 }]);
    expect(loadHistory(s, "c1")).toEqual([{ sql: "select 1", at: 5 }]);
    s.data.set(historyKey("c2"), "{broken");
    expect(loadHistory(s, "c2")).toEqual([]);
    expect(loadHistory(s, "none")).toEqual([]);
  });
});

describe("saved queries", () => {
  it("saves under the trimmed name, sorted, replacing the same name with a new id", () => {
    let list = saveQuery([], " Zeta ", "select 2", "id-1")!;
    list = saveQuery(list, "alpha", "select 1", "id-2")!;
    list = saveQuery(list, "Zeta", "select 3", "id-3")!;
    expect(list).toEqual([
      { id: "id-2", name: "alpha", sql: "select 1" },
      { id: "id-3", name: "Zeta", sql: "select 3" },
    ]);
    expect(saveQuery(list, "   ", "x", "id-4")).toBeNull();
    expect(deleteSavedQuery(list, "id-2").map((q) => q.name)).toEqual(["Zeta"]);
  });

  it("loads stored queries defensively", () => {
    const s = new MemoryStorage();
    saveJson(s, savedKey("c"), [{ id: "1", name: "b", sql: "x" }, { id: "2", name: "a", sql: "y" }, { name: "bad" }]);
    expect(loadSavedQueries(s, "c").map((q) => q.id)).toEqual(["2", "1"]);
  });

  it("starts the name from a query tab's own title only", () => {
    expect(initialSaveName({ kind: "query", title: "Monthly report" })).toBe("Monthly report");
    expect(initialSaveName({ kind: "query", title: "SQL Query 3" })).toBe("");
    expect(initialSaveName({ kind: "table", title: "x" })).toBe("");
    expect(initialSaveName(null)).toBe("");
    expect([canSaveText(" \n "), canSaveText("select 1")]).toEqual([false, true]);
    expect(savedNotice("Monthly")).toBe("Saved “Monthly” — find it under Queries");
  });
});

describe("panels", () => {
  it("merges a stored record field by field with the defaults", () => {
    const s = new MemoryStorage();
    expect(loadPanels(s)).toEqual(PANEL_DEFAULTS);
    saveJson(s, PANELS_KEY, { left: false, leftW: 300, rightW: "wide", bottomH: null });
    expect(loadPanels(s)).toEqual({ ...PANEL_DEFAULTS, left: false, leftW: 300 });
    s.data.set(PANELS_KEY, "[1]");
    expect(loadPanels(s)).toEqual(PANEL_DEFAULTS);
    expect([clampPanel("leftW", 100), clampPanel("bottomH", 900), clampPanel("rightW", 200)]).toEqual([160, 500, 200]);
  });
});
