// End-to-end: backup and restore from a workspace, and opening an SQL file, through the real GTK file dialogs
// driven with real keys.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { bridgeCall, env, makeHome, painted, rendered, saveScreenshot, startApp, switchToLabel, waitFor, x } from "./harness.mjs";

const SRC = "e2e_backup_src";
const DST = "e2e_backup_dst";
const display = env("TABULO_TEST_DISPLAY");
const xenv = { ...process.env, DISPLAY: display };

function psql(sql, db = env("TABULO_TEST_PG_DB")) {
  return execFileSync(
    "psql",
    ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", env("TABULO_TEST_PG_USER"), "-d", db, "-c", sql],
    { env: { ...process.env, PGPASSWORD: env("TABULO_TEST_PG_PASSWORD"), PGSSLMODE: "prefer", PGCONNECT_TIMEOUT: "10" } },
  )
    .toString()
    .trim();
}

function profile() {
  return {
    id: "",
    name: "Backups on PostgreSQL",
    driver: "postgres",
    host: env("TABULO_TEST_PG_HOST"),
    port: Number(env("TABULO_TEST_PG_PORT")),
    user: env("TABULO_TEST_PG_USER"),
    database: SRC,
    sslMode: "prefer",
    passwordMode: "keychain",
    color: "",
    tag: "",
    group: "",
    bootstrap: "",
    ssh: null,
  };
}

// X windows that are visible now.
function visibleWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", ".*"], { env: xenv }).toString().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// Waits for a window that was not there before (the file dialog) and returns its id.
async function newWindow(before) {
  return waitFor("the file dialog", () => {
    const fresh = visibleWindows().filter((w) => !before.includes(w));
    for (const w of fresh) {
      const geometry = execFileSync("xdotool", ["getwindowgeometry", w], { env: xenv }).toString();
      const [, width] = geometry.match(/Geometry: (\d+)x(\d+)/) ?? [];
      if (Number(width) > 300) return w;
    }
    return null;
  });
}

// Types a full path into the file dialog, as a user would, and accepts it.
async function answerDialog(windowId, filePath, { open }) {
  execFileSync("xdotool", ["windowfocus", "--sync", windowId], { env: xenv });
  await new Promise((r) => setTimeout(r, 500));
  // The save dialog focuses its name field; the open dialog takes a typed location after Ctrl+L.
  execFileSync("xdotool", ["key", "--clearmodifiers", open ? "ctrl+l" : "ctrl+a"], { env: xenv });
  execFileSync("xdotool", ["type", "--delay", "20", filePath], { env: xenv });
  await new Promise((r) => setTimeout(r, 300));
  x.screenshot(open ? "backup-gtk-open-dialog.png" : "backup-gtk-save-dialog.png");
  execFileSync("xdotool", ["key", "--clearmodifiers", "Return"], { env: xenv });
}

async function chooseFromMore(driver, label) {
  await driver.executeScript("document.querySelector('button[aria-label=\"More\"]').click()");
  const item = await waitFor(`the menu item ${label}`, async () => {
    for (const el of await driver.findElements(By.css(".ctx-item"))) {
      if ((await el.findElement(By.css(".ctx-label")).getText()) === label) return el;
    }
    return null;
  });
  await item.click();
}

async function openFromMore(driver, label) {
  await chooseFromMore(driver, label);
  await waitFor("the dialog", () => driver.executeScript("return !!document.querySelector('.backup-dialog')"));
}

const toastText = (driver) => driver.executeScript("return document.querySelector('.toast')?.textContent ?? null");

describe("backup and restore from a PostgreSQL workspace", () => {
  let app;
  let files;
  let tools;
  let workspace;

  before(async () => {
    psql(`DROP DATABASE IF EXISTS ${SRC} WITH (FORCE)`);
    psql(`DROP DATABASE IF EXISTS ${DST} WITH (FORCE)`);
    psql(`CREATE DATABASE ${SRC}`);
    psql(`CREATE DATABASE ${DST}`);
    psql(
      `CREATE TABLE customers (id int PRIMARY KEY, name text);
       INSERT INTO customers SELECT g, 'customer ' || g FROM generate_series(1, 500) g;
       CREATE VIEW first_customers AS SELECT * FROM customers WHERE id < 10;`,
      SRC,
    );
    files = mkdtempSync(path.join(os.tmpdir(), "tabulo-e2e-backup-"));
    // A tools folder whose pg_dump takes a moment longer, so the running state can be seen.
    tools = path.join(files, "tools");
    execFileSync("mkdir", [tools]);
    writeFileSync(path.join(tools, "pg_dump"), '#!/bin/sh\nsleep 2.5\nexec /usr/bin/pg_dump "$@"\n');
    chmodSync(path.join(tools, "pg_dump"), 0o755);
    app = await startApp(makeHome());
    await waitFor("the page to render", () => rendered(app.driver));
    await switchToLabel(app.driver, "main");
    const saved = await bridgeCall(app.driver, "save_connection", { config: profile(), password: env("TABULO_TEST_PG_PASSWORD") });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    const connected = await bridgeCall(app.driver, "connect", { config: saved.body, password: null });
    assert.equal(connected.status, 200, JSON.stringify(connected.body));
    const sessionId = connected.body.id;
    workspace = `ws-${sessionId}`;
    await bridgeCall(app.driver, "open_workspace", { sessionId, title: "Backups" });
    await waitFor("the workspace window", async () => {
      try {
        await switchToLabel(app.driver, `ws-${sessionId}`);
        return true;
      } catch {
        return false;
      }
    });
    await waitFor("the workspace to be ready", () => app.driver.executeScript("return !!document.querySelector('.ws-toolbar')"));
  });
  after(async () => {
    await app?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  it("backs the database up into the file typed in the save dialog", async () => {
    const driver = app.driver;
    await openFromMore(driver, "Backup database...");
    assert.equal(await driver.findElement(By.css("#backup-database")).getAttribute("value"), SRC);
    await saveScreenshot(driver, "backup-dialog.png");
    // Written in the connection window: the workspace follows settings that another window writes.
    await switchToLabel(driver, "main");
    await driver.executeScript("localStorage.setItem('tabulo.settings', arguments[0])", JSON.stringify({ toolsDir: tools }));
    await switchToLabel(driver, workspace);
    const target = path.join(files, "customers.sql");
    const before = visibleWindows();
    await driver.executeScript("[...document.querySelectorAll('button')].find(b => b.textContent === 'Start backup...').click()");
    await answerDialog(await newWindow(before), target, { open: false });
    await waitFor("the running state", () => driver.executeScript("return document.querySelector('.backup-busy')?.textContent ?? null"));
    await new Promise((r) => setTimeout(r, 1200));
    await saveScreenshot(driver, "backup-running.png");
    assert.match(await driver.executeScript("return document.querySelector('.backup-busy')?.textContent ?? ''"), /^Backing up — 0:0\d$/);
    await waitFor("the backup to finish", async () => (await toastText(driver)) === `Backed up ${SRC} to ${target}`, 60000);
    assert.ok(statSync(target).size > 0);
    assert.equal(await driver.executeScript("return !!document.querySelector('.backup-dialog')"), false);
  });

  it("restores that file into another database, chosen in the open dialog", async () => {
    const driver = app.driver;
    const source = path.join(files, "customers.sql");
    assert.ok(existsSync(source));
    await openFromMore(driver, "Restore database...");
    const field = await driver.findElement(By.css("#backup-database"));
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await field.sendKeys(DST);
    assert.equal(await driver.executeScript("return document.querySelector('.backup-note b').textContent"), DST);
    await saveScreenshot(driver, "restore-dialog.png");
    const before = visibleWindows();
    await driver.executeScript("[...document.querySelectorAll('button')].find(b => b.textContent === 'Choose file & restore...').click()");
    await answerDialog(await newWindow(before), source, { open: true });
    await waitFor("the restore to finish", async () => (await toastText(driver)) === `Restored ${source} into ${DST}`, 60000);
    assert.equal(psql("SELECT count(*) FROM customers", DST), "500");
    assert.equal(psql("SELECT count(*) FROM first_customers", DST), "9");
    await painted(driver);
  });

  it("shows the tool's error in the dialog when the restore fails, and stays open", async () => {
    const driver = app.driver;
    const source = path.join(files, "customers.sql");
    await openFromMore(driver, "Restore database...");
    const field = await driver.findElement(By.css("#backup-database"));
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await field.sendKeys(DST);
    const before = visibleWindows();
    await driver.executeScript("[...document.querySelectorAll('button')].find(b => b.textContent === 'Choose file & restore...').click()");
    await answerDialog(await newWindow(before), source, { open: true });
    const error = await waitFor("the error", () => driver.executeScript("return document.querySelector('.backup-error')?.textContent ?? null"), 60000);
    assert.match(error, /already exists/);
    await saveScreenshot(driver, "restore-error.png");
  });

  it("opens an SQL file chosen in the open dialog into a query tab", async () => {
    const driver = app.driver;
    const file = path.join(files, "report.sql");
    writeFileSync(file, "SELECT 'é' AS x;\n-- kept as written\n");
    const before = visibleWindows();
    await chooseFromMore(driver, "Open SQL file...");
    await answerDialog(await newWindow(before), file, { open: true });
    const text = await waitFor("the query tab", () =>
      driver.executeScript("return [...document.querySelectorAll('.tab-pane:not([hidden]) .cm-content .cm-line')].map((l) => l.textContent).join('\\n')"),
    );
    assert.equal(text, "SELECT 'é' AS x;\n-- kept as written\n");
  });
});

describe("backup from the connection window", () => {
  const MAIN_DB = "e2e_backup_main";
  let app;
  let files;

  before(async () => {
    psql(`DROP DATABASE IF EXISTS ${MAIN_DB} WITH (FORCE)`);
    psql(`CREATE DATABASE ${MAIN_DB}`);
    psql("CREATE TABLE invoices (id int PRIMARY KEY, total numeric); INSERT INTO invoices SELECT g, g * 1.5 FROM generate_series(1, 42) g;", MAIN_DB);
    files = mkdtempSync(path.join(os.tmpdir(), "tabulo-e2e-backup-main-"));
    app = await startApp(makeHome());
    await waitFor("the page to render", () => rendered(app.driver));
    await switchToLabel(app.driver, "main");
    // Two profiles, so that the one selected in the list is the one the dialog takes.
    for (const [name, database] of [
      ["Archive", SRC],
      ["Invoices", MAIN_DB],
    ]) {
      const saved = await bridgeCall(app.driver, "save_connection", { config: { ...profile(), name, database }, password: env("TABULO_TEST_PG_PASSWORD") });
      assert.equal(saved.status, 200, JSON.stringify(saved.body));
    }
    // The page lists what the core holds when it starts.
    await app.driver.navigate().refresh();
    await waitFor("the page to render again", () => rendered(app.driver));
  });
  after(async () => {
    await app?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
    psql(`DROP DATABASE IF EXISTS ${MAIN_DB} WITH (FORCE)`);
  });

  it("File ▸ Backup… backs up the selected profile's database", async () => {
    const driver = app.driver;
    const [main] = x.visible("Tabulo");
    const row = await waitFor("the two rows", async () => {
      const rows = await driver.findElements(By.css(".conn-row"));
      return rows.length === 2 ? rows[1] : null;
    });
    await row.click();
    assert.equal(await driver.executeScript("return document.querySelector('.conn-row.selected .conn-title').textContent"), "Invoices");

    // The menu bar with real keys: F10 opens the application menu, Right opens File, and Backup… is its sixth
    // entry (the first Down reaches the first entry; separators are passed over).
    x.keys(main, "F10", "Right", "Down", "Down", "Down", "Down", "Down", "Down");
    await new Promise((r) => setTimeout(r, 300));
    x.screenshot("main-file-menu-backup.png");
    x.keys(main, "Return");
    await waitFor("the backup dialog", () => driver.executeScript("return !!document.querySelector('.backup-dialog')"));
    assert.equal(await driver.findElement(By.css("#backup-database")).getAttribute("value"), MAIN_DB);
    assert.equal(await driver.executeScript("return document.querySelector('select[aria-label=Connection]').selectedOptions[0].textContent"), `Invoices (${env("TABULO_TEST_PG_HOST")})`);
    await driver.executeScript(
      "const s = document.querySelector('#backup-format'); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'custom'); s.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await saveScreenshot(driver, "main-backup-dialog.png");

    const target = path.join(files, "invoices.dump");
    const before = visibleWindows();
    await driver.executeScript("[...document.querySelectorAll('button')].find(b => b.textContent === 'Start backup...').click()");
    await answerDialog(await newWindow(before), target, { open: false });
    await waitFor("the backup to finish", async () => (await toastText(driver)) === `Backed up ${MAIN_DB} to ${target}`, 60000);
    assert.equal(await driver.executeScript("return !!document.querySelector('.backup-dialog')"), false);
    await saveScreenshot(driver, "main-backup-done.png");

    // The vendor's own tool reads the archive: the table and its rows are in it.
    const listing = execFileSync("pg_restore", ["--list", target]).toString();
    assert.match(listing, /TABLE public invoices /);
    assert.match(listing, /TABLE DATA public invoices /);
    const rows = execFileSync("pg_restore", ["--data-only", "--table=invoices", "--file=-", target]).toString();
    assert.equal(rows.split("\n").filter((l) => /^\d+\t/.test(l)).length, 42);
  });
});
