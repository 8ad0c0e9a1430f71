// End-to-end: a transaction begun in a query tab, in the real application against both test servers. A grid
// commit inside it says it was saved in the transaction; the toolbar shows it while it lasts; closing its tab,
// the window (Window ▸ Close Window), Close connection, Disconnect, Quit and Reconnect each ask first, and Cancel
// loses nothing; COMMIT and ROLLBACK in the tab bring the table tab's rows up to date; Roll Back & Reconnect
// ends it with the old connection. What the server holds is read from outside with psql and mariadb.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { bridgeCall, env, menuAction, openWorkspace, rendered, saveScreenshot, startApp, switchToLabel, testProfile, waitFor, x } from "./harness.mjs";

const TABLE = "e2e_tx_people";

const SERVERS = {
  postgres: {
    label: "PostgreSQL",
    prefix: "TABULO_TEST_PG",
    begin: "BEGIN",
    outside: (sql) =>
      execFileSync(
        "psql",
        ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", env("TABULO_TEST_PG_USER"), "-d", env("TABULO_TEST_PG_DB"), "-c", sql],
        { env: { ...process.env, PGPASSWORD: env("TABULO_TEST_PG_PASSWORD"), PGSSLMODE: "prefer", PGCONNECT_TIMEOUT: "10" } },
      )
        .toString()
        .trim(),
    create: `CREATE TABLE ${TABLE} (id integer PRIMARY KEY, name text NOT NULL)`,
  },
  mysql: {
    label: "MariaDB",
    prefix: "TABULO_TEST_MY",
    begin: "START TRANSACTION",
    outside: (sql) =>
      execFileSync(
        "mariadb",
        ["--no-defaults", "-h", env("TABULO_TEST_MY_HOST"), "-P", env("TABULO_TEST_MY_PORT"), "-u", env("TABULO_TEST_MY_USER"), "-N", "-B", "-e", sql, env("TABULO_TEST_MY_DB")],
        { env: { ...process.env, MYSQL_PWD: env("TABULO_TEST_MY_PASSWORD") } },
      )
        .toString()
        .trim(),
    create: `CREATE TABLE ${TABLE} (id int PRIMARY KEY, name varchar(40) NOT NULL)`,
  },
};

const js = (d, script, ...args) => d.executeScript(script, ...args);
const pane = ".tab-pane:not([hidden])";
const currentTab = (d) => js(d, "return document.querySelector('.tab.current .tab-label')?.textContent ?? null");
const indicator = (d) => js(d, "return document.querySelector('.tb-transaction')?.textContent ?? null");
const question = (d) => js(d, "return [...document.querySelectorAll('.modal-title')].map((t) => t.textContent).at(-1) ?? null");
const questionText = (d) => js(d, "return [...document.querySelectorAll('.modal-body p')].map((p) => p.textContent)");
const messages = (d) => js(d, `return [...document.querySelectorAll('${pane} .message-entry')].map((e) => [e.querySelector('.message-sql').textContent, e.lastElementChild.textContent])`);
const buttonNamed = (d, text) => d.findElement({ xpath: `//button[normalize-space(.)=${JSON.stringify(text)}]` });
const firstName = (d) => js(d, `return document.querySelector('${pane} .table-tab .grid .g-row[data-r="0"] .g-cell[data-c="1"] .g-text')?.textContent ?? null`);

for (const [driver, server] of Object.entries(SERVERS)) {
  describe(`a transaction begun in a query tab on ${server.label}`, () => {
    let app;
    let d;
    let sessionId;
    let win;
    let title;
    const stored = () => server.outside(`SELECT name FROM ${TABLE} WHERE id = 1`);

    before(async () => {
      server.outside(`DROP TABLE IF EXISTS ${TABLE}`);
      server.outside(server.create);
      server.outside(`INSERT INTO ${TABLE} VALUES (1, 'Ada'), (2, 'Grace'), (3, 'Edsger')`);
      const p = server.prefix;
      app = await startApp();
      d = app.driver;
      await waitFor("the page to render", () => rendered(d));
      const profile = testProfile({
        name: `E2E transaction ${server.label}`,
        driver,
        host: env(`${p}_HOST`),
        port: Number(env(`${p}_PORT`)),
        user: env(`${p}_USER`),
        database: env(`${p}_DB`),
      });
      // Saved with its password, so that Reconnect can open a new connection without asking for it.
      const saved = await bridgeCall(d, "save_connection", { config: { ...profile, passwordMode: "keychain" }, password: env(`${p}_PASSWORD`) });
      assert.equal(saved.status, 200, JSON.stringify(saved.body));
      ({ sessionId, title } = await openWorkspace(d, saved.body, null, { table: TABLE }));
      [win] = x.visible(title);
    });
    after(async () => {
      await app?.stop();
      server.outside(`DROP TABLE IF EXISTS ${TABLE}`);
    });

    /** Types one statement into the current query tab's editor and runs it with Ctrl+Enter. */
    async function run(sql) {
      const content = await waitFor("the editor", async () => (await d.findElements({ css: `${pane} .cm-content` }))[0]);
      await content.click();
      await content.sendKeys(Key.chord(Key.CONTROL, "a"));
      await content.sendKeys(Key.DELETE);
      await content.sendKeys(sql, Key.ESCAPE);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor(`${sql} to run`, async () => (await messages(d)).some(([s, line]) => s === sql && line.startsWith("OK")), 20000);
    }
    const toTab = async (label) => {
      await d.findElement({ xpath: `//*[contains(concat(' ', @class, ' '), ' tab ')][.//span[text()=${JSON.stringify(label)}]]` }).click();
      await waitFor(`the tab ${label}`, async () => (await currentTab(d)) === label);
    };
    /** Edits the first row's name in the table tab and commits it with Ctrl+S; resolves to the notice. */
    async function editAndCommit(name) {
      await toTab(TABLE);
      const cell = await d.findElement({ css: `${pane} .table-tab .grid .g-row[data-r="0"] .g-cell[data-c="1"]` });
      await d.actions().doubleClick(cell).perform();
      const input = await d.findElement({ css: ".g-editor" });
      await input.sendKeys(Key.chord(Key.CONTROL, "a"));
      await input.sendKeys(name, Key.ENTER);
      await waitFor("the editor to close", async () => (await d.findElements({ css: ".g-editor" })).length === 0);
      // A notice shown before this commit is marked, so only the commit's own counts.
      await js(d, "document.querySelectorAll('.toast').forEach((t) => t.setAttribute('data-seen', ''))");
      x.press(win, "ctrl+s");
      return waitFor("the commit's notice", () => js(d, "return document.querySelector('.toast:not([data-seen])')?.textContent ?? null"), 20000);
    }
    /** Runs BEGIN (START TRANSACTION) in the first query tab, and the toolbar shows it. */
    async function beginInQueryTab() {
      await toTab("SQL Query");
      await run(server.begin);
      await waitFor("the toolbar to show the transaction", async () => (await indicator(d)) === "Transaction open");
    }
    /** Opens the toolbar's More menu and clicks its entry `label`. */
    async function moreMenu(label) {
      await d.findElement({ css: 'button[aria-label="More"]' }).click();
      const entry = await waitFor(`the menu entry ${label}`, async () => {
        for (const el of await d.findElements({ css: ".ctx-item" })) if ((await el.getText()) === label) return el;
        return null;
      });
      await entry.click();
    }
    /** The close that `how` starts asks "Roll back the open transaction?" with `text`; Cancel keeps the window and the transaction. */
    async function asksAndCancel(how, text, screenshot) {
      await how();
      await waitFor("the question", async () => (await question(d)) === "Roll back the open transaction?");
      assert.deepEqual(await questionText(d), [text]);
      if (screenshot) await saveScreenshot(d, screenshot);
      await buttonNamed(d, "Cancel").click();
      await waitFor("the question to go", async () => (await question(d)) === null);
      assert.equal((await d.getAllWindowHandles()).length, 2);
      assert.equal(await indicator(d), "Transaction open");
    }

    it("shows the open transaction and says a grid commit inside it was saved there, not committed", async () => {
      x.press(win, "ctrl+t");
      await waitFor("a query tab", async () => (await currentTab(d)) === "SQL Query");
      assert.equal(await indicator(d), null);
      await run(server.begin);
      await waitFor("the toolbar to show the transaction", async () => (await indicator(d)) === "Transaction open");

      await menuAction(d, "open_anything");
      const field = await waitFor("Open Anything", async () => (await d.findElements({ css: ".oa-input" }))[0]);
      await field.sendKeys(TABLE, Key.ENTER);
      await waitFor("the rows", async () => (await currentTab(d)) === TABLE && (await firstName(d)) === "Ada", 20000);
      const notice = await editAndCommit("Ada Lovelace");
      assert.equal(notice, "1 change saved in the open transaction — not committed until you run COMMIT");
      await waitFor("the grid to show the edit", async () => (await firstName(d)) === "Ada Lovelace", 20000);
      await saveScreenshot(d, `transaction-open-${driver}.png`);
      assert.equal(stored(), "Ada");
    });

    it("asks before its tab, the window, the connection or the application closes; Cancel loses nothing", async () => {
      await toTab("SQL Query");
      const tabText = "This tab began a transaction that is still open. Closing the tab rolls it back: what it changed is lost.";
      await asksAndCancel(() => x.press(win, "ctrl+w"), tabText, `transaction-close-tab-${driver}.png`);
      assert.equal(await currentTab(d), "SQL Query");

      const windowText = "A transaction begun in a query tab is still open. Closing the window rolls it back: what it changed is lost.";
      await asksAndCancel(() => d.findElement({ css: 'button[title="Close connection"]' }).click(), windowText, `transaction-close-window-${driver}.png`);
      // Window ▸ Close Window, the menu's last item: F10 opens the menu bar, Left wraps to its last menu, Up to its last item.
      await asksAndCancel(() => x.keys(win, "F10", "Left", "Up", "Return"), windowText);
      await asksAndCancel(() => menuAction(d, "disconnect"), windowText);
      await asksAndCancel(() => x.press(win, "ctrl+q"), windowText);
      // Reconnect would end it with the old connection: from the More menu and from the application menu.
      const reconnectText = "A transaction begun in a query tab is still open. Reconnecting rolls it back: what it changed is lost.";
      await asksAndCancel(() => moreMenu("Reconnect"), reconnectText, `transaction-reconnect-${driver}.png`);
      await asksAndCancel(() => menuAction(d, "reconnect"), reconnectText);
      assert.equal((await bridgeCall(d, "session_info", { sessionId })).body.inTransaction, true);
      assert.equal(stored(), "Ada");

      // Nothing was lost: COMMIT in the tab stores the edit, and the toolbar lets go of the transaction.
      await run("COMMIT");
      await waitFor("the transaction to end", async () => (await indicator(d)) === null);
      assert.equal(stored(), "Ada Lovelace");
    });

    it("after ROLLBACK in the query tab, the table tab shows the rows as the server holds them", async () => {
      await beginInQueryTab();
      assert.equal(await editAndCommit("Countess"), "1 change saved in the open transaction — not committed until you run COMMIT");
      await waitFor("the grid to show the edit", async () => (await firstName(d)) === "Countess", 20000);
      await toTab("SQL Query");
      await run("ROLLBACK");
      await waitFor("the transaction to end", async () => (await indicator(d)) === null);
      await toTab(TABLE);
      await waitFor("the grid to show the stored row again", async () => (await firstName(d)) === "Ada Lovelace", 20000);
      assert.equal(stored(), "Ada Lovelace");
      // Outside a transaction the grid's commit is committed at once.
      assert.equal(await editAndCommit("Ada"), "1 change committed");
      assert.equal(stored(), "Ada");
    });

    it("Roll Back & Reconnect ends it with the old connection; the new one commits at once", async () => {
      await beginInQueryTab();
      assert.equal(await editAndCommit("Gone with the connection"), "1 change saved in the open transaction — not committed until you run COMMIT");
      await js(d, "document.querySelectorAll('.toast').forEach((t) => t.setAttribute('data-seen', ''))");
      await moreMenu("Reconnect");
      await waitFor("the question", async () => (await question(d)) === "Roll back the open transaction?");
      await buttonNamed(d, "Roll Back & Reconnect").click();
      await waitFor("the reconnect", () => js(d, "return document.querySelector('.toast:not([data-seen])')?.textContent === 'Reconnected'"), 20000);
      await waitFor("the transaction to end", async () => (await indicator(d)) === null);
      await waitFor("the grid to show the stored row again", async () => (await firstName(d)) === "Ada", 20000);
      assert.equal((await bridgeCall(d, "session_info", { sessionId })).body.inTransaction, false);
      // The old connection's row lock is gone with it: the new connection's commit goes through at once.
      assert.equal(await editAndCommit("Ada Byron"), "1 change committed");
      assert.equal(stored(), "Ada Byron");
      assert.equal(await editAndCommit("Ada"), "1 change committed");
      assert.equal(stored(), "Ada");
    });

    it("Roll Back & Close on the tab that began it rolls back and closes the tab; on the window, closes it", async () => {
      await beginInQueryTab();
      await editAndCommit("Rolled back");
      await toTab("SQL Query");
      x.press(win, "ctrl+w");
      await waitFor("the question", async () => (await question(d)) === "Roll back the open transaction?");
      await buttonNamed(d, "Roll Back & Close").click();
      await waitFor("the tab to close", async () => (await currentTab(d)) === TABLE);
      await waitFor("the transaction to end", async () => (await indicator(d)) === null);
      await waitFor("the grid to show the stored row again", async () => (await firstName(d)) === "Ada", 20000);
      assert.equal(stored(), "Ada");

      x.press(win, "ctrl+t");
      await waitFor("a query tab", async () => (await currentTab(d))?.startsWith("SQL Query"));
      await run(server.begin);
      await waitFor("the toolbar to show the transaction", async () => (await indicator(d)) === "Transaction open");
      await editAndCommit("Gone with the window");
      await d.findElement({ css: 'button[title="Close connection"]' }).click();
      await waitFor("the question", async () => (await question(d)) === "Roll back the open transaction?");
      // The click closes the window, so it is made once the script has returned.
      await js(d, "const el = arguments[0]; setTimeout(() => el.click(), 50);", await buttonNamed(d, "Roll Back & Close"));
      await waitFor("the workspace to close", async () => (await d.getAllWindowHandles()).length === 1);
      await switchToLabel(d, "main");
      await waitFor("the session to be gone", async () => (await bridgeCall(d, "session_info", { sessionId })).status === 400);
      await waitFor("the server to drop the transaction", async () => stored() === "Ada");
    });
  });
}
