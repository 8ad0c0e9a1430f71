import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../types";
import {
  editorTitle,
  filterDrivers,
  newConnectionConfig,
  newSshConfig,
  parseConnectionUrl,
  passwordPlaceholder,
  passwordPromptTitle,
  portFromText,
  portText,
  profileToSend,
  savePassword,
  sshPasswordPlaceholder,
  testOkMessage,
  testPassword,
  toggleOverSsh,
} from "./connectionEditor";
import {
  addUiGroup,
  allGroups,
  copyUrlNotice,
  deleteConfirmText,
  duplicateProfile,
  hasColorBar,
  keyboardOrder,
  moveSelection,
  needsPasswordPrompt,
  removeUiGroup,
  renameUiGroup,
  rowSubtitle,
  sections,
  toggleCollapsed,
  welcomeMenuAction,
} from "./connectionList";

const profile = (id: string, name: string, over: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
  ...newConnectionConfig("postgres"),
  id,
  name,
  ...over,
});

describe("connection list", () => {
  const profiles = [
    profile("1", "shop", { group: "Prod", host: "db.example", database: "shop", tag: "production" }),
    profile("2", "Analytics", { group: "Prod", database: "warehouse" }),
    profile("3", "local dev", { database: "dev" }),
    profile("4", "billing", { group: "Archive2", host: "10.0.0.9" }),
  ];

  it("unites UI groups and profile groups, sorted, without duplicates", () => {
    expect(allGroups(["Archive", "Prod", ""], profiles)).toEqual(["Archive", "Archive2", "Prod"]);
  });

  it("shows every group without a search, an empty one with no profiles", () => {
    const list = sections(profiles, ["Archive"], "");
    expect(list.map((s) => [s.group, s.profiles.map((p) => p.id)])).toEqual([
      ["", ["3"]],
      ["Archive", []],
      ["Archive2", ["4"]],
      ["Prod", ["2", "1"]], // sorted by name
    ]);
  });

  it("searches name, host, database and tag case-insensitively and drops groups without a match", () => {
    expect(sections(profiles, ["Archive"], "PRODUCTION").map((s) => [s.group, s.profiles.map((p) => p.id)])).toEqual([
      ["", []],
      ["Prod", ["1"]],
    ]);
    expect(sections(profiles, [], "10.0.0").flatMap((s) => s.profiles.map((p) => p.id))).toEqual(["4"]);
    expect(sections(profiles, [], "shop db").flatMap((s) => s.profiles.map((p) => p.id))).toEqual(["1"]); // joined by blanks
  });

  it("leaves collapsed groups out of the arrow-key order", () => {
    const order = keyboardOrder(sections(profiles, [], ""), ["Prod"]);
    expect(order).toEqual(["3", "4"]);
    expect(moveSelection(order, null, "down")).toBe("3");
    expect(moveSelection(order, null, "up")).toBe("3");
    expect(moveSelection(order, "3", "down")).toBe("4");
    expect(moveSelection(order, "4", "down")).toBe("4");
    expect(moveSelection(order, "3", "up")).toBe("3");
    expect(moveSelection(order, "1", "down")).toBe("3"); // selected row is folded away
    expect(moveSelection([], "1", "down")).toBe("1");
  });

  it("writes row texts and recognises colours", () => {
    expect(rowSubtitle(profile("1", "a", { host: "h", port: 5433, database: "d" }), false)).toBe("h:5433 : d");
    expect(rowSubtitle(profile("1", "a", { host: "h", port: 0, database: "" }), false)).toBe("h : —");
    expect(rowSubtitle(profile("1", "a"), true)).toBe("Connecting…");
    expect(["#abc", "#2E8B46", "#12345678", "", "red", "#12", "#123456789"].map(hasColorBar)).toEqual([
      true, true, true, false, false, false, false,
    ]);
    expect(deleteConfirmText("Shop")).toBe("“Shop” and its saved password will be removed. Your database is not touched.");
    expect(copyUrlNotice(true)).toBe("Connection URL (with password) copied");
  });

  it("duplicates as a new profile named … copy, not sharing the SSH settings object", () => {
    const p = profile("9", "Shop", { ssh: { ...newSshConfig(), host: "bastion" } });
    const copy = duplicateProfile(p);
    expect(copy).toMatchObject({ id: "", name: "Shop copy" });
    copy.ssh!.host = "other";
    expect(p.ssh!.host).toBe("bastion");
  });

  it("keeps the UI group lists", () => {
    expect(addUiGroup(["A"], "  B ")).toEqual(["A", "B"]);
    expect(addUiGroup(["A"], "A")).toEqual(["A"]);
    expect(addUiGroup(["A"], "  ")).toEqual(["A"]);
    expect(renameUiGroup(["A", "B"], "A", "C")).toEqual(["C", "B"]);
    expect(renameUiGroup(["A", "B"], "A", "B")).toEqual(["B"]);
    expect(renameUiGroup(["B"], "A", "C")).toEqual(["B"]);
    expect(removeUiGroup(["A", "B"], "A")).toEqual(["B"]);
    expect(toggleCollapsed(toggleCollapsed([], "A"), "A")).toEqual([]);
  });

  it("asks for the password of an ask profile only when none was given", () => {
    expect(needsPasswordPrompt({ passwordMode: "ask" }, null)).toBe(true);
    expect(needsPasswordPrompt({ passwordMode: "ask" }, "")).toBe(false);
    expect(needsPasswordPrompt({ passwordMode: "keychain" }, null)).toBe(false);
  });

  it.each([
    ["settings", "settings"],
    ["new_connection", "driverPicker"],
    ["backup", "backup"],
    ["restore", "restore"],
    ["close_tab", null],
  ])("menu %s → %s", (id, action) => {
    expect(welcomeMenuAction(id)).toBe(action);
  });
});

describe("URL import", () => {
  it("reads a mariadb URL with an encoded user, port, database and ssl-mode", () => {
    const r = parseConnectionUrl("  mariadb://us%40er:p%3Aw%20d@db.local:3307/shop?ssl-mode=REQUIRED&x=1 ");
    expect(r).toEqual({
      config: {
        ...newConnectionConfig("mysql"),
        host: "db.local",
        port: 3307,
        user: "us@er",
        database: "shop",
        name: "shop",
        sslMode: "require",
      },
      password: "p:w d",
    });
  });

  it.each<[string, Partial<ConnectionConfig>]>([
    ["postgresql://u@h/db?sslmode=verify-full", { driver: "postgres", port: 5432, sslMode: "verify-full" }],
    ["postgres://h/db?sslmode=verify-ca", { sslMode: "verify-full" }],
    ["postgres://h/db?sslmode=DISABLE", { sslMode: "disable" }],
    ["postgres://h/db?sslmode=allow", { sslMode: "prefer" }],
    ["postgres://h/db?sslmode=", { sslMode: "prefer" }],
    ["mysql://h/db", { driver: "mysql", port: 3306, sslMode: "prefer" }],
    ["MySQL://H", { driver: "mysql", host: "H", database: "", name: "H" }],
    ["postgres:///db", { host: "127.0.0.1", name: "db" }],
    ["postgres://[::1]:6543/db", { host: "::1", port: 6543 }],
    ["postgres://h/a%2Fb%20c", { database: "a/b c", name: "a/b c" }],
    ["mysql://u@bücher.example/db", { host: "bücher.example" }],
    ["postgres://B%C3%9Ccher/x", { host: "BÜcher" }],
    ["postgres://%2Fvar%2Frun%2Fpostgresql/db", { host: "/var/run/postgresql" }],
    // A host whose percent sequence does not decode is kept as written.
    ["mysql://h%ZZ/db", { host: "h%ZZ", name: "db" }],
    ["mysql://h%E0%A4/", { host: "h%E0%A4", name: "h%E0%A4" }],
  ])("%s", (url, expected) => {
    expect(parseConnectionUrl(url)?.config).toMatchObject(expected);
  });

  it.each(["http://h/db", "not a url", "", "mysql://h/%ZZ", "postgres://%E0%A4%A@h/db", "mysql://h:99999/x", "jdbc:postgresql://h/db"])(
    "refuses %j",
    (text) => {
      expect(parseConnectionUrl(text)).toBeNull();
    },
  );

  it("reads no password as the empty text", () => {
    expect(parseConnectionUrl("postgres://u@h/db")?.password).toBe("");
  });
});

describe("connection editor", () => {
  const none = { useSshKey: true, sshPasswordTouched: false, sshPassword: "" };

  it.each([
    [{ name: "  Shop  " }, "Shop"],
    [{ name: " ", database: "dev" }, "dev"],
    [{ name: "", database: "", host: "db" }, "db"],
    [{ name: "", database: "", host: "" }, "PostgreSQL"],
  ])("names a blank profile %o as %s", (over, name) => {
    expect(profileToSend({ ...newConnectionConfig("postgres"), ...over }, none).name).toBe(name);
  });

  it("drops the key path when the key is off and sends the SSH password only when touched", () => {
    const p = { ...newConnectionConfig("mysql"), ssh: { ...newSshConfig(), keyPath: "~/.ssh/id" } };
    expect(profileToSend(p, none).ssh).toEqual({ ...newSshConfig(), keyPath: "~/.ssh/id" });
    expect(profileToSend(p, none).ssh).not.toHaveProperty("password");
    const off = profileToSend(p, { useSshKey: false, sshPasswordTouched: true, sshPassword: "" });
    expect(off.ssh).toMatchObject({ keyPath: null, password: "" });
    expect(p.ssh.keyPath).toBe("~/.ssh/id");
  });

  it("sends a password only when typed, never for ask on save, and prompts to test an ask profile", () => {
    const keychain = { passwordMode: "keychain" as const };
    const ask = { passwordMode: "ask" as const };
    expect(savePassword(keychain, false, "")).toBeNull();
    expect(savePassword(keychain, true, "")).toBe("");
    expect(savePassword(keychain, true, "pw")).toBe("pw");
    expect(savePassword(ask, true, "pw")).toBeNull();
    expect(testPassword(ask, false, "")).toEqual({ prompt: true });
    expect(testPassword(ask, true, "from-url")).toEqual({ prompt: false, password: "from-url" });
    expect(testPassword(keychain, false, "")).toEqual({ prompt: false, password: null });
  });

  it("switches SSH off keeping its settings, and back on", () => {
    const p = toggleOverSsh(newConnectionConfig("postgres"));
    expect(p.ssh).toEqual(newSshConfig());
    const off = toggleOverSsh({ ...p, ssh: { ...p.ssh!, host: "b" } });
    expect(off.ssh).toMatchObject({ enabled: false, host: "b" });
    expect(toggleOverSsh(off).ssh).toMatchObject({ enabled: true, host: "b" });
  });

  it("reads port fields and words the editor", () => {
    expect(["5433", "54a3x", "", "abc"].map(portFromText)).toEqual([5433, 543, 0, 0]);
    expect([portText(0), portText(22)]).toEqual(["", "22"]);
    expect(filterDrivers("SQL").map((d) => d.id)).toEqual(["postgres", "mysql"]);
    expect(filterDrivers("my").map((d) => d.id)).toEqual(["mysql"]);
    expect(["maria", "MariaDB", "MARIADB", "postgres", "xyz"].map((s) => filterDrivers(s).map((d) => d.id))).toEqual([
      ["mysql"],
      ["mysql"],
      ["mysql"],
      ["postgres"],
      [],
    ]);
    expect(editorTitle("mysql")).toBe("MySQL Connection");
    expect(testOkMessage("postgres", "16.4", true)).toBe("Connection is OK — PostgreSQL 16.4 (over SSH)");
    expect(testOkMessage("mysql", "11.4.2-MariaDB", false)).toBe("Connection is OK — MySQL 11.4.2-MariaDB");
    expect(passwordPromptTitle({ user: "", name: "Shop" })).toBe("Password for user@Shop");
    expect(passwordPlaceholder({ passwordMode: "ask", id: "1" }, false)).toBe("asked on connect");
    expect(passwordPlaceholder({ passwordMode: "keychain", id: "1" }, false)).toBe("saved in keychain");
    expect(passwordPlaceholder({ passwordMode: "keychain", id: "" }, false)).toBe("password");
    expect(sshPasswordPlaceholder(false, false, true)).toBe("key passphrase (optional)");
    expect(sshPasswordPlaceholder(true, true, false)).toBe("ssh password");
  });
});
