import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../types";
import {
  backupArgs,
  compactMenu,
  crumbPlace,
  crumbText,
  pendingLabel,
  schemaSwitchLine,
  shortVersion,
  sqlFileTitle,
  startingSchema,
  toolbarBackground,
  usersSql,
} from "./frame";

describe("start-up", () => {
  it.each([
    ["app", ["public", "app"], "app"],
    ["", ["public", "app"], "public"],
    ["", [], ""],
    ["gone", [], "gone"],
  ])("session schema %j with %j starts on %j", (session, schemas, expected) => {
    expect(startingSchema(session, schemas)).toBe(expected);
  });
});

describe("toolbar and crumb", () => {
  it.each([
    ["#2e8b46", true],
    ["#ABC", true],
    ["#aabbccdd", true],
    ["#ab", false],
    ["#aabbccdde", false],
    ["2e8b46", false],
    ["#12345g", false],
    ["red", false],
    ["", false],
  ])("profile colour %j tints the toolbar: %s", (color, tinted) => {
    const bg = toolbarBackground(color);
    expect(bg !== undefined).toBe(tinted);
    if (tinted) expect(bg).toBe(`color-mix(in srgb, ${color} 45%, var(--toolbar))`);
  });

  it("cuts the version at its first dash and names the database, else the schema", () => {
    expect(shortVersion("10.11.6-MariaDB-0+deb12u1")).toBe("10.11.6");
    expect(shortVersion("15.8")).toBe("15.8");
    const pg = { driver: "postgres", serverVersion: "15.8", name: "Local", database: "shop" };
    expect(crumbText(pg, "public", "public.orders")).toBe("PostgreSQL 15.8 : Local : shop : public.orders");
    const my = { driver: "mysql", serverVersion: "10.11.6-MariaDB", name: "Dev", database: "" };
    expect(crumbText(my, "app", "app")).toBe("MySQL 10.11.6 : Dev : app : app");
    expect(crumbText({ ...my, serverVersion: "" }, "app", "app")).toBe("MySQL : Dev : app : app");
  });

  it("places the crumb on the current table, query title or schema", () => {
    expect(crumbPlace({ kind: "table", schema: "s", table: "t" }, "s")).toBe("s.t");
    expect(crumbPlace({ kind: "query", title: "Report" }, "s")).toBe("Report");
    expect(crumbPlace({ kind: "overview", title: "Item overview" }, "s")).toBe("s");
    expect(crumbPlace(null, "s")).toBe("s");
  });

  it("counts pending changes", () => {
    expect([0, 1, 2].map(pendingLabel)).toEqual(["0 changes", "1 change", "2 changes"]);
  });
});

describe("texts of the window's actions", () => {
  it("writes the schema switch as typed, per driver", () => {
    expect(schemaSwitchLine("mysql", "my db")).toBe("USE my db;");
    expect(schemaSwitchLine("postgres", "Sales")).toBe("SET search_path TO Sales;");
  });

  it("lists users with the driver's catalogue", () => {
    expect(usersSql("mysql")).toBe(
      "SELECT User, Host, account_locked, password_expired, password_last_changed FROM mysql.user ORDER BY User, Host;",
    );
    expect(usersSql("postgres")).toBe(
      "SELECT rolname, rolsuper, rolcreaterole, rolcreatedb, rolcanlogin, rolreplication, rolconnlimit, rolvaliduntil FROM pg_catalog.pg_roles WHERE rolname NOT LIKE 'pg\\_%' ORDER BY rolname;",
    );
  });

  it.each([
    ["/home/me/q/report.sql", "report.sql"],
    ["C:\\Users\\me\\dump.txt", "dump.txt"],
    ["/mixed\\path/x.sql", "x.sql"],
    ["plain.sql", "plain.sql"],
  ])("titles a file opened from %j as %j", (path, title) => {
    expect(sqlFileTitle(path)).toBe(title);
  });

  it("drops absent entries and stray separators", () => {
    const sep = { separator: true };
    const a = { label: "a" };
    const b = { label: "b" };
    expect(compactMenu<{ label?: string; separator?: boolean }>([sep, a, false, sep, null, sep, b, sep, undefined])).toEqual([a, sep, b]);
    expect(compactMenu<{ separator?: boolean }>([sep, false, sep])).toEqual([]);
  });
});

describe("backup and restore arguments", () => {
  const base: ConnectionConfig = {
    id: "p1",
    name: "n",
    driver: "postgres",
    host: "h",
    port: 0,
    user: "u",
    database: "shop",
    sslMode: "prefer",
    passwordMode: "keychain",
    color: "",
    tag: "",
    group: "",
    bootstrap: "",
    ssh: null,
  };
  it.each([
    ["postgres", "shop", "sales", "shop", "shop"],
    ["postgres", "", "sales", "sales", ""],
    ["mysql", "shop", "app", "shop", "app"],
    ["mysql", "", "app", "app", "app"],
  ] as const)("%s with database %j in %j", (driver, database, schema, listed, start) => {
    const args = backupArgs({ ...base, driver, database }, schema);
    expect(args.profiles.map((p) => p.database)).toEqual([listed]);
    expect(args.start.database).toBe(start);
    expect(args.start.id).toBe("p1");
  });
});
