// End-to-end: a workspace window holding edits not yet committed asks before it closes or the application
// quits, in the real application against the real PostgreSQL test server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { bridgeCall, env, rendered, saveScreenshot, startApp, switchToLabel, waitFor, x } from "./harness.mjs";

const TABLE = "e2e_close_guard";
const NAME = "E2E close guard";
const TITLE = `${NAME} — Tabulo`;

const js = (d, script, ...args) => d.executeScript(script, ...args);
const pendingCount = (d) => js(d, "return parseInt(document.querySelector('.tb-pending-count')?.textContent ?? '0', 10)");
const buttonNamed = (d, text) => d.findElement({ xpath: `//button[normalize-space(.)=${JSON.stringify(text)}]` });
const question = (d) => d.findElements({ xpath: "//*[contains(@class,'modal-title') and text()='Discard uncommitted changes?']" });
const questionBody = (d) => js(d, "return document.querySelector('.modal-body')?.textContent ?? ''");

// The table as the server holds it, read with the server's own client.
function psql(sql) {
  return execFileSync(
    "psql",
    ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", env("TABULO_TEST_PG_USER"), "-d", env("TABULO_TEST_PG_DB"), "-c", sql],
    { env: { ...process.env, PGPASSWORD: env("TABULO_TEST_PG_PASSWORD"), PGSSLMODE: "prefer", PGCONNECT_TIMEOUT: "10" } },
  )
    .toString()
    .trim();
}
const stored = () => psql(`SELECT id || ':' || name FROM ${TABLE} ORDER BY id`).split("\n");

describe("closing a workspace window with pending edits", () => {
  let app;
  let d;
  let sessionId;
  before(async () => {
    psql(`DROP TABLE IF EXISTS ${TABLE}; CREATE TABLE ${TABLE} (id integer PRIMARY KEY, name text); INSERT INTO ${TABLE} VALUES (1, 'Ada'), (2, 'Grace')`);
    app = await startApp();
    d = app.driver;
    await waitFor("the page to render", () => rendered(d));
    const profile = {
      id: "",
      name: NAME,
      driver: "postgres",
      host: env("TABULO_TEST_PG_HOST"),
      port: Number(env("TABULO_TEST_PG_PORT")),
      user: env("TABULO_TEST_PG_USER"),
      database: env("TABULO_TEST_PG_DB"),
      sslMode: "prefer",
      passwordMode: "ask",
      color: "",
      tag: "",
      group: "",
      bootstrap: "",
      ssh: null,
    };
    const connected = await bridgeCall(d, "connect", { config: profile, password: env("TABULO_TEST_PG_PASSWORD") });
    assert.equal(connected.status, 200, JSON.stringify(connected.body));
    sessionId = connected.body.id;
    assert.equal((await bridgeCall(d, "open_workspace", { sessionId, title: NAME })).status, 200);
    await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === 2);
    await switchToLabel(d, `ws-${sessionId}`);
    await waitFor("the table in the sidebar", async () => (await d.findElements({ css: `.sb-item[data-group="tables"][title="${TABLE}"]` })).length === 1, 20000);
  });
  after(async () => {
    await app?.stop();
    psql(`DROP TABLE IF EXISTS ${TABLE}`);
  });

  it("asks before Close connection and before quitting; Cancel keeps the window and the edit", async () => {
    await d.findElement({ css: `.sb-item[data-group="tables"][title="${TABLE}"]` }).click();
    const cell = { css: `.tab-pane:not([hidden]) .table-tab .grid .g-row[data-r="0"] .g-cell[data-c="1"]` };
    await waitFor("the rows", async () => (await d.findElements(cell)).length === 1, 20000);
    await d.actions().doubleClick(d.findElement(cell)).perform();
    const input = await d.findElement({ css: ".g-editor" });
    await input.sendKeys(Key.chord(Key.CONTROL, "a"));
    await input.sendKeys("Never written", Key.ENTER);
    await waitFor("one pending change", async () => (await pendingCount(d)) === 1);

    // The toolbar's Close connection closes the window through the shell, as the window manager's button does.
    await d.findElement({ css: 'button[title="Close connection"]' }).click();
    await waitFor("the question", async () => (await question(d)).length === 1);
    assert.equal(await questionBody(d), "This window has changes that haven’t been committed.");
    await saveScreenshot(d, "close-guard-question.png");
    await buttonNamed(d, "Cancel").click();
    await waitFor("the question to go", async () => (await question(d)).length === 0);
    assert.equal((await d.getAllWindowHandles()).length, 2);
    assert.equal(await pendingCount(d), 1);

    // Quit (Ctrl+Q, a real key press) ends nothing while the edit is pending: the window asks the same way.
    const [ws] = x.visible(TITLE);
    x.press(ws, "ctrl+q");
    await waitFor("the question", async () => (await question(d)).length === 1);
    await buttonNamed(d, "Cancel").click();
    await waitFor("the question to go", async () => (await question(d)).length === 0);
    assert.equal((await d.getAllWindowHandles()).length, 2);
    assert.equal(await pendingCount(d), 1);
    assert.deepEqual(stored(), ["1:Ada", "2:Grace"]);
  });

  it("Window ▸ Close Window asks too; Discard & Close closes the window and writes nothing", async () => {
    // Window ▸ Close Window, the menu's last item, through the keyboard: F10 opens the menu bar, Left wraps
    // to its last menu, Up to that menu's last item.
    const [ws] = x.visible(TITLE);
    x.keys(ws, "F10", "Left", "Up", "Return");
    await waitFor("the question", async () => (await question(d)).length === 1);
    await buttonNamed(d, "Cancel").click();
    await waitFor("the question to go", async () => (await question(d)).length === 0);
    assert.equal((await d.getAllWindowHandles()).length, 2);

    assert.deepEqual(await bridgeCall(d, "shell/window.close"), { status: 200, body: null });
    await waitFor("the question", async () => (await question(d)).length === 1);
    // The click closes the window, so it is made once the script has returned.
    await js(d, "const el = arguments[0]; setTimeout(() => el.click(), 50);", await buttonNamed(d, "Discard & Close"));
    await waitFor("the workspace to close", async () => (await d.getAllWindowHandles()).length === 1);
    await waitFor("the connection window to show", () => x.visible("Tabulo").length === 1);
    await switchToLabel(d, "main");
    assert.deepEqual(await bridgeCall(d, "session_info", { sessionId }), { status: 400, body: "connection is closed" });
    assert.deepEqual(stored(), ["1:Ada", "2:Grace"]);
  });
});
