// End-to-end: the query tab, Open Anything, the schema picker and Search in Database in the real application
// against both test servers. Scripts are typed into the editor and run from the keyboard; what they did is
// checked in the database itself.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { bridgeCall, env, menuAction, openWorkspace, painted, queryRows, rendered, saveScreenshot, startApp, testProfile, waitFor, x } from "./harness.mjs";

const TABLE = "e2e_q_items";
const ROWS = 500;

const SERVERS = {
  postgres: {
    label: "PostgreSQL",
    prefix: "TABULO_TEST_PG",
    begin: "BEGIN",
    setup: [
      `DROP TABLE IF EXISTS ${TABLE}`,
      `CREATE TABLE ${TABLE} (id integer PRIMARY KEY, name text NOT NULL)`,
      `INSERT INTO ${TABLE} SELECT g, 'item ' || g FROM generate_series(1, ${ROWS}) g`,
      `CREATE SCHEMA IF NOT EXISTS e2e_q_other`,
    ],
    teardown: [`DROP TABLE IF EXISTS ${TABLE}`, `DROP SCHEMA IF EXISTS e2e_q_other CASCADE`],
    syntaxError: /^ERROR: {1,2}syntax error at or near "SELEC"/,
  },
  mysql: {
    label: "MariaDB",
    prefix: "TABULO_TEST_MY",
    begin: "START TRANSACTION",
    setup: [
      `DROP TABLE IF EXISTS ${TABLE}`,
      `CREATE TABLE ${TABLE} (id int PRIMARY KEY, name varchar(40) NOT NULL)`,
      `INSERT INTO ${TABLE} SELECT seq, CONCAT('item ', seq) FROM seq_1_to_${ROWS}`,
      `DROP PROCEDURE IF EXISTS e2e_two_sets`,
      `CREATE PROCEDURE e2e_two_sets() BEGIN SELECT 1 AS first_set; SELECT 'a' AS second_set UNION ALL SELECT 'b'; END`,
    ],
    teardown: [`DROP TABLE IF EXISTS ${TABLE}`, `DROP PROCEDURE IF EXISTS e2e_two_sets`],
    syntaxError: /^ERROR 1064 \(42000\): You have an error in your SQL syntax/,
  },
};

// ---- page helpers ----

const js = (d, script, ...args) => d.executeScript(script, ...args);
const pane = ".tab-pane:not([hidden])";
const tabLabels = (d) => js(d, "return [...document.querySelectorAll('.tab .tab-label')].map((e) => e.textContent)");
const currentTab = (d) => js(d, "return document.querySelector('.tab.current .tab-label')?.textContent ?? null");
const consoleLines = (d) => js(d, "return [...document.querySelectorAll('.console-sql')].map((l) => l.textContent)");
const notices = (d) => js(d, "return [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.classList.contains('error')])");
const editorText = (d) => js(d, `return [...document.querySelectorAll('${pane} .cm-content .cm-line')].map((l) => l.textContent).join('\\n')`);
const status = (d) => js(d, `return [...document.querySelectorAll('${pane} .query-tab .table-status')].map((s) => s.textContent).join('|')`);
const messages = (d) =>
  js(d, `return [...document.querySelectorAll('${pane} .message-entry')].map((e) => [e.querySelector('.message-sql').textContent, e.lastElementChild.textContent])`);
const resultTabs = (d) => js(d, `return [...document.querySelectorAll('${pane} .result-tab')].map((t) => [t.textContent, t.classList.contains('active')])`);
const gridRows = (d) =>
  js(
    d,
    `return [...document.querySelectorAll('${pane} .grid .g-row[data-r]')]
       .sort((a, b) => a.dataset.r - b.dataset.r)
       .map((r) => [...r.querySelectorAll('.g-cell')].map((c) => c.querySelector('.g-text').textContent));`,
  );
const gridHeaders = (d) => js(d, `return [...document.querySelectorAll('${pane} .g-hcell .g-hname')].map((h) => h.textContent)`);
const dialogTitle = (d) => js(d, "return [...document.querySelectorAll('.modal-title')].map((t) => t.textContent).at(-1) ?? null");
const buttonNamed = (d, text) => d.findElement({ xpath: `//button[normalize-space(.)=${JSON.stringify(text)}]` });

const xenv = { ...process.env, DISPLAY: env("TABULO_TEST_DISPLAY") };

function visibleWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", ".*"], { env: xenv }).toString().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

/** Waits for the GTK save dialog that was not there before and saves under `filePath`, typed as a user would. */
async function answerSaveDialog(before, filePath) {
  const dialog = await waitFor("the file dialog", () => {
    for (const w of visibleWindows().filter((id) => !before.includes(id))) {
      const geometry = execFileSync("xdotool", ["getwindowgeometry", w], { env: xenv }).toString();
      if (Number((geometry.match(/Geometry: (\d+)x/) ?? [])[1]) > 300) return w;
    }
    return null;
  });
  execFileSync("xdotool", ["windowfocus", "--sync", dialog], { env: xenv });
  await new Promise((r) => setTimeout(r, 500));
  // The save dialog focuses its name field.
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a"], { env: xenv });
  execFileSync("xdotool", ["type", "--delay", "20", filePath], { env: xenv });
  await new Promise((r) => setTimeout(r, 300));
  x.screenshot("query-export-save-dialog.png");
  execFileSync("xdotool", ["key", "--clearmodifiers", "Return"], { env: xenv });
}

/** Exports the shown result as CSV through the Export menu and the real save dialog, under `filePath`. */
async function exportShownResult(d, filePath) {
  await buttonNamed(d, "Export...").click();
  const before = visibleWindows();
  const item = await waitFor("the CSV item", async () => {
    for (const el of await d.findElements({ css: ".ctx-item" })) if ((await el.getText()).trim() === "CSV") return el;
    return null;
  });
  await item.click();
  await answerSaveDialog(before, filePath);
}

/** Replaces the editor's text by typing it (completion closed at the end of each line). */
async function typeScript(d, lines) {
  // A tab just opened may not have its editor yet.
  const content = await waitFor("the editor", async () => (await d.findElements({ css: `${pane} .cm-content` }))[0]);
  await content.click();
  await content.sendKeys(Key.chord(Key.CONTROL, "a"));
  await content.sendKeys(Key.DELETE);
  for (const [i, line] of lines.entries()) {
    await content.sendKeys(line, Key.ESCAPE);
    if (i < lines.length - 1) await content.sendKeys(Key.ENTER);
  }
  await waitFor("the typed text", async () => (await editorText(d)) === lines.join("\n"));
  return content;
}

/** Puts the cursor at the end of line `n` (from 1) of the editor. */
async function cursorToLine(d, content, n) {
  await content.sendKeys(Key.chord(Key.CONTROL, Key.HOME));
  for (let i = 1; i < n; i++) await content.sendKeys(Key.ARROW_DOWN);
  await content.sendKeys(Key.END);
}

for (const [driver, server] of Object.entries(SERVERS)) {
  describe(`the query tab on ${server.label}`, () => {
    let app;
    let d;
    let sessionId;
    let win;
    let schema;
    before(async () => {
      const p = server.prefix;
      app = await startApp();
      d = app.driver;
      await waitFor("the page to render", () => rendered(d));
      const profile = testProfile({
        name: `E2E query ${server.label}`,
        driver,
        host: env(`${p}_HOST`),
        port: Number(env(`${p}_PORT`)),
        user: env(`${p}_USER`),
        database: env(`${p}_DB`),
      });
      let title;
      ({ sessionId, schema, title } = await openWorkspace(d, profile, env(`${p}_PASSWORD`), { setup: server.setup, table: TABLE }));
      [win] = x.visible(title);
    });
    after(async () => {
      if (d && sessionId) await bridgeCall(d, "run_statements", { sessionId, statements: server.teardown, transaction: false }).catch(() => {});
      await app?.stop();
    });

    it("types a script with a completed table name and runs the statement under the cursor, then all of them", async () => {
      x.press(win, "ctrl+t");
      await waitFor("a query tab", async () => (await currentTab(d)) === "SQL Query");
      // The tab is listed a moment before its editor exists.
      const content = await waitFor("the editor", async () => (await d.findElements({ css: `${pane} .cm-content` }))[0]);
      await waitFor("the editor's focus", () => js(d, `return document.activeElement?.closest('.cm-editor') !== null`));
      await content.sendKeys("SELECT id, name FROM e2e_q_it");
      await waitFor("the completion list", async () =>
        (await js(d, "return [...document.querySelectorAll('.cm-tooltip-autocomplete li .cm-completionLabel')].map((l) => l.textContent)")).includes(TABLE),
      );
      // The list takes keys a moment after it shows; Enter takes the name once the user has moved into it.
      await painted(d);
      await content.sendKeys(Key.ARROW_DOWN, Key.ENTER);
      await waitFor("the completed name", async () => (await editorText(d)) === `SELECT id, name FROM ${TABLE}`);
      await content.sendKeys(" WHERE id <= 3 ORDER BY id;", Key.ESCAPE, Key.ENTER, "SELECT count(*) AS n FROM ", TABLE, ";", Key.ESCAPE);

      // Run Current with the cursor in the first statement runs only that one.
      await cursorToLine(d, content, 1);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the first result", async () => (await status(d)).endsWith("|3 rows"), 20000);
      assert.deepEqual(await gridHeaders(d), ["id", "name"]);
      assert.deepEqual(await gridRows(d), [["1", "item 1"], ["2", "item 2"], ["3", "item 3"]]);
      assert.equal((await consoleLines(d)).filter((l) => l.includes(TABLE)).length, 1);
      await saveScreenshot(d, `query-results-${driver}.png`);

      // Run All runs both; the last result with columns is shown.
      await content.sendKeys(Key.chord(Key.CONTROL, Key.SHIFT, Key.ENTER));
      await waitFor("the count", async () => JSON.stringify(await gridRows(d)) === JSON.stringify([[String(ROWS)]]), 20000);
      assert.deepEqual(await resultTabs(d), [["Result 1", false], ["Result 2", true]]);
    });

    it("stops at a failing statement and shows the server's text", async () => {
      const before = (await consoleLines(d)).length;
      await typeScript(d, ["SELECT 1 AS one;", "SELEC 2;", "SELECT 3 AS three;"]);
      await (await d.findElement({ css: `${pane} .cm-content` })).sendKeys(Key.chord(Key.CONTROL, Key.SHIFT, Key.ENTER));
      await waitFor("the failure", async () => (await messages(d)).length === 2, 20000);
      const shown = await messages(d);
      assert.equal(shown.length, 2);
      assert.deepEqual(shown[0], ["SELECT 1 AS one", "OK · 1 row · " + shown[0][1].split(" · ")[2]]);
      assert.equal(shown[1][0], "SELEC 2");
      assert.match(shown[1][1], server.syntaxError);
      // The third statement was neither sent nor logged.
      assert.deepEqual((await consoleLines(d)).slice(before), ["SELECT 1 AS one;", "SELEC 2;"]);
    });

    it("appends the chosen row limit to a SELECT and sends other statements as typed", async () => {
      await d.findElement({ css: `${pane} select.query-limit option[value='100']` }).click();
      const content = await typeScript(d, [`SELECT * FROM ${TABLE} ORDER BY id`]);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("100 rows", async () => (await status(d)).endsWith("|100 rows"), 20000);
      assert.equal((await consoleLines(d)).at(-1), `SELECT * FROM ${TABLE} ORDER BY id LIMIT 100;`);
      await typeScript(d, [`UPDATE ${TABLE} SET name = name WHERE id = 1`]);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the update", async () => (await consoleLines(d)).at(-1) === `UPDATE ${TABLE} SET name = name WHERE id = 1;`, 20000);
      await d.findElement({ css: `${pane} select.query-limit option[value='']` }).click();
    });

    it("in safe mode asks before a DELETE and not before a SELECT", async () => {
      await d.findElement({ css: "button[title='Safe mode OFF']" }).click();
      await waitFor("safe mode", async () => (await d.findElements({ css: "button[title^='Safe mode ON']" })).length === 1);
      const content = await typeScript(d, [`SELECT name FROM ${TABLE} WHERE id = 7`]);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the select", async () => JSON.stringify(await gridRows(d)) === JSON.stringify([["item 7"]]), 20000);
      assert.equal(await dialogTitle(d), null);

      await typeScript(d, [`DELETE FROM ${TABLE} WHERE id = ${ROWS}`]);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the question", async () => (await dialogTitle(d)) === "Safe mode is on — run these statements?");
      assert.equal(await js(d, "return document.querySelector('.confirm-statements').textContent"), `DELETE FROM ${TABLE} WHERE id = ${ROWS};`);
      assert.equal(await js(d, "return document.activeElement.textContent"), "Cancel");
      await saveScreenshot(d, `query-safe-mode-${driver}.png`);
      await buttonNamed(d, "Cancel").click();
      await waitFor("the question closed", async () => (await dialogTitle(d)) === null);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${TABLE}`), [[String(ROWS)]]);

      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the question again", async () => (await dialogTitle(d)) === "Safe mode is on — run these statements?");
      await buttonNamed(d, "Run").click();
      await waitFor("the delete", async () => (await messages(d)).some(([, line]) => line.startsWith("OK · 1 row affected")), 20000);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${TABLE}`), [[String(ROWS - 1)]]);
      await d.findElement({ css: "button[title^='Safe mode ON']" }).click();
    });

    if (driver === "mysql") {
      it("shows both result sets of one procedure call", async () => {
        const content = await typeScript(d, ["CALL e2e_two_sets()"]);
        await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
        await waitFor("two result tabs", async () => (await resultTabs(d)).length === 2, 20000);
        assert.deepEqual(await resultTabs(d), [["Result 1", false], ["Result 2", true]]);
        assert.deepEqual(await gridRows(d), [["a"], ["b"]]);
        await (await d.findElement({ css: `${pane} .result-tab` })).click();
        await waitFor("the first set", async () => JSON.stringify(await gridRows(d)) === JSON.stringify([["1"]]));
      });
    }

    it("exports the shown result through the real save dialog", async () => {
      const content = await typeScript(d, [`SELECT id, name FROM ${TABLE} WHERE id <= 2 ORDER BY id`]);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("two rows", async () => (await status(d)).endsWith("|2 rows"), 20000);
      const folder = mkdtempSync(path.join(os.tmpdir(), "tabulo-e2e-export-"));
      try {
        const file = path.join(folder, `result-${driver}.csv`);
        await exportShownResult(d, file);
        await waitFor("the notice", async () => (await notices(d)).some(([t]) => t === "Exported 2 rows"), 20000);
        assert.equal(readFileSync(file, "utf8"), "id,name\n1,item 1\n2,item 2\n");
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    });

    if (driver === "postgres") {
      it("carries a 50 MB result with every Unicode plane to the grid and back out to a file", async () => {
        // One piece per plane (U+xx2603 in planes 1 to 16), the BMP's own and the characters that the reply's
        // JSON escapes or that a script reads specially; 2,000 rows of 305 pieces make about 52 MB of reply.
        const bmp = [0xe9, 0x4e2d, 0xfffd, 0x22, 0x5c, 0x01, 0x2028];
        const planes = Array.from({ length: 16 }, (_, i) => (i + 1) * 0x10000 + 0x2603);
        const codes = [...bmp, ...planes];
        const piece = "A" + String.fromCodePoint(...codes);
        const made = await bridgeCall(d, "run_statements", {
          sessionId,
          statements: [
            "DROP TABLE IF EXISTS e2e_q_planes",
            `CREATE TABLE e2e_q_planes AS SELECT i, repeat(chr(65) || ${codes.map((c) => `chr(${c})`).join(" || ")}, 305) || i AS t FROM generate_series(1, 2000) i`,
          ],
          transaction: false,
        });
        assert.equal(made.status, 200, JSON.stringify(made.body));
        // The query tab of the tests before, or a new one when this test runs alone.
        if ((await currentTab(d)) !== "SQL Query") {
          x.press(win, "ctrl+t");
          await waitFor("a query tab", async () => (await currentTab(d)) === "SQL Query");
        }
        const content = await typeScript(d, ["SELECT * FROM e2e_q_planes ORDER BY i"]);
        await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
        await waitFor("2000 rows", async () => /\|2,?000 rows$/.test(await status(d)), 60000);
        // The grid shows the start of a long text, control characters shown as blanks; the whole of it is
        // checked in the exported file.
        const [first] = await gridRows(d);
        assert.equal(first[0], "1");
        assert.ok(first[1].startsWith(piece.slice(0, 6)), first[1].slice(0, 20));
        const folder = mkdtempSync(path.join(os.tmpdir(), "tabulo-e2e-export-"));
        try {
          const file = path.join(folder, "planes.csv");
          await exportShownResult(d, file);
          await waitFor("the notice", async () => (await notices(d)).some(([t]) => /^Exported 2,?000 rows$/.test(t)), 60000);
          const cell = '"' + piece.repeat(305).replace(/"/g, '""');
          let expected = "i,t\n";
          for (let i = 1; i <= 2000; i++) expected += `${i},${cell}${i}"\n`;
          const written = readFileSync(file, "utf8");
          assert.equal(written.length, expected.length);
          assert.ok(written === expected, "the exported file differs from the rows sent");
        } finally {
          rmSync(folder, { recursive: true, force: true });
          await bridgeCall(d, "run_statements", { sessionId, statements: ["DROP TABLE IF EXISTS e2e_q_planes"], transaction: false });
        }
      });
    }

    it("saves the query with Ctrl+S in the editor, and keeps its text across the tab's writes", async () => {
      const content = await typeScript(d, [`SELECT name FROM ${TABLE} WHERE id = 9`]);
      await content.sendKeys(Key.chord(Key.CONTROL, "s"));
      const name = await waitFor("the save dialog", async () => (await d.findElements({ css: ".save-name" }))[0]);
      assert.equal(await dialogTitle(d), "Save query");
      await name.sendKeys("Ninth item", Key.ENTER);
      await waitFor("the notice", async () => (await notices(d)).some(([t]) => t === "Saved “Ninth item” — find it under Queries"));
      assert.equal(await currentTab(d), "Ninth item");
      // The typed text reaches the stored tabs shortly after typing, without any other change.
      await content.sendKeys(" AND 1 = 1", Key.ESCAPE);
      await waitFor("the stored text", async () => {
        const stored = JSON.parse((await js(d, "return Object.entries(localStorage).find(([k]) => k.startsWith('tabulo.tabs.'))?.[1] ?? '[]'")) || "[]");
        return stored.some((t) => t.kind === "query" && t.sql === `SELECT name FROM ${TABLE} WHERE id = 9 AND 1 = 1`);
      });
    });

    it("opens a table with Open Anything and switches schema with the picker, by keyboard", async () => {
      x.press(win, "ctrl+p");
      const field = await waitFor("Open Anything", async () => (await d.findElements({ css: ".oa-input" }))[0]);
      await waitFor("its focus", () => js(d, "return document.activeElement.classList.contains('oa-input')"));
      await field.sendKeys("q_item");
      await waitFor("the table listed first", () => js(d, "return document.querySelector('.oa-row.highlight .find-name')?.textContent === arguments[0]", TABLE));
      await saveScreenshot(d, `open-anything-${driver}.png`);
      await field.sendKeys(Key.ENTER);
      await waitFor("the table's tab", async () => (await currentTab(d)) === TABLE, 20000);
      assert.equal(await js(d, "return document.querySelector('.tab.current').classList.contains('preview')"), false);

      // Ctrl+K outside the editor: the picker, filtered and picked with Enter.
      await painted(d);
      x.press(win, "ctrl+k");
      const filter = await waitFor("the picker", async () => (await d.findElements({ css: ".schema-picker input" }))[0]);
      assert.equal(await dialogTitle(d), driver === "mysql" ? "Open database" : "Open schema");
      assert.equal(await js(d, "return document.querySelector('.schema-picker .find-row.highlight .find-name').textContent"), schema);
      if (driver === "postgres") {
        await filter.sendKeys("e2e_q_oth", Key.ENTER);
        await waitFor("the other schema", async () => (await consoleLines(d)).at(-1) === "SET search_path TO e2e_q_other;", 20000);
        x.press(win, "ctrl+k");
        const again = await waitFor("the picker again", async () => (await d.findElements({ css: ".schema-picker input" }))[0]);
        await again.sendKeys(schema, Key.ENTER);
        await waitFor("the first schema again", async () => (await consoleLines(d)).at(-1) === `SET search_path TO ${schema};`, 20000);
        await waitFor("its tables", async () => (await d.findElements({ css: `.sb-item[data-group="tables"][title="${TABLE}"]` })).length === 1, 20000);
      } else {
        // Picking the current database only closes the picker.
        const lines = (await consoleLines(d)).length;
        await filter.sendKeys(schema, Key.ENTER);
        await waitFor("the picker closed", async () => (await d.findElements({ css: ".schema-picker" })).length === 0);
        assert.equal((await consoleLines(d)).length, lines);
      }
    });

    it("searches the database and opens the matching rows in a filtered tab", async () => {
      await menuAction(d, "search_db");
      const field = await waitFor("the search dialog", async () => (await d.findElements({ css: ".search-db input" }))[0]);
      assert.equal(await dialogTitle(d), `Search in ${schema}`);
      await field.sendKeys("  item 42  ", Key.ENTER);
      const hit = await waitFor("the hit", async () =>
        (await d.findElements({ xpath: `//div[contains(@class,'search-hit')][.//span[text()=${JSON.stringify(TABLE)}]]` }))[0],
      20000);
      // "item 42" and "item 420" to "item 429".
      assert.equal(await hit.findElement({ css: ".find-kind" }).getText(), "11 matching rows");
      const tabs = (await tabLabels(d)).length;
      await hit.click();
      await waitFor("the filtered tab", async () => (await tabLabels(d)).length === tabs + 1 && (await currentTab(d)) === TABLE, 20000);
      await waitFor("the matching rows", () => js(d, `return document.querySelector('${pane} .table-status')?.textContent.endsWith('of 11 rows')`), 20000);
      assert.equal(await js(d, `return document.querySelectorAll('${pane} .filter-row').length`), 1);
    });

    it("takes the window's keys as real key presses: font sizes, tabs by number and the details pane", async () => {
      x.press(win, "ctrl+t");
      await waitFor("a new query tab", async () => (await currentTab(d))?.startsWith("SQL Query"));
      const fontSize = async () => JSON.parse((await js(d, "return localStorage.getItem('tabulo.settings')")) ?? "{}").editorFontSize;
      const start = (await fontSize()) ?? 12.5;
      x.press(win, "ctrl+equal");
      await waitFor("a bigger editor font", async () => (await fontSize()) === start + 1);
      assert.equal(await js(d, "return getComputedStyle(document.documentElement).getPropertyValue('--editor-font-size').trim()"), `${start + 1}px`);
      x.press(win, "ctrl+minus");
      await waitFor("the font back", async () => (await fontSize()) === start);

      const labels = await tabLabels(d);
      x.press(win, "ctrl+1");
      await waitFor("the first tab", async () => (await currentTab(d)) === labels[0]);
      x.press(win, "ctrl+9");
      await waitFor("the last tab", async () => (await currentTab(d)) === labels.at(-1));

      const details = () => js(d, "return document.querySelectorAll('.details-pane').length");
      const shown = await details();
      x.press(win, "ctrl+shift+period");
      await waitFor("the details pane toggled", async () => (await details()) !== shown);
      await painted(d);
      x.press(win, "ctrl+shift+period");
      await waitFor("the details pane back", async () => (await details()) === shown);
    });

    it("keeps a transaction begun in the query tab open across a grid commit, and its ROLLBACK undoes the edit", async () => {
      x.press(win, "ctrl+t");
      await waitFor("a new query tab", async () => (await currentTab(d))?.startsWith("SQL Query"));
      const content = await typeScript(d, [server.begin]);
      await content.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the transaction", async () => (await messages(d)).some(([sql, line]) => sql === server.begin && line.startsWith("OK")), 20000);
      const queryTab = await currentTab(d);

      // Edit a row of the table in its grid and commit it.
      await menuAction(d, "open_anything");
      const field = await waitFor("Open Anything", async () => (await d.findElements({ css: ".oa-input" }))[0]);
      await field.sendKeys(TABLE, Key.ENTER);
      await waitFor("the table tab", async () => (await currentTab(d)) === TABLE && (await js(d, `return document.querySelectorAll('${pane} .grid .g-row[data-r]').length`)) > 0, 20000);
      await saveScreenshot(d, `query-transaction-table-${driver}.png`);
      const cell = await d.findElement({ css: `${pane} .table-tab .grid .g-row[data-r="0"] .g-cell[data-c="1"]` });
      await d.actions().doubleClick(cell).perform();
      const input = await d.findElement({ css: ".g-editor" });
      await input.sendKeys(Key.chord(Key.CONTROL, "a"));
      await input.sendKeys("inside the transaction", Key.ENTER);
      await waitFor("the editor to close", async () => (await d.findElements({ css: ".g-editor" })).length === 0);
      const rowId = await js(d, `return document.querySelector('${pane} .table-tab .grid .g-row[data-r="0"] .g-cell[data-c="0"] .g-text').textContent`);
      x.press(win, "ctrl+s");
      await waitFor("the commit", async () => (await notices(d)).some(([t]) => t === "1 change saved in the open transaction — not committed until you run COMMIT"), 20000);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT name FROM ${TABLE} WHERE id = ${rowId}`), [["inside the transaction"]]);

      // Back in the query tab: ROLLBACK takes the edit back.
      await d.findElement({ xpath: `//*[contains(concat(' ', @class, ' '), ' tab ')][.//span[text()=${JSON.stringify(queryTab)}]]` }).click();
      const editor = await typeScript(d, ["ROLLBACK"]);
      await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitFor("the rollback", async () => (await messages(d)).some(([sql, line]) => sql === "ROLLBACK" && line.startsWith("OK")), 20000);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT name FROM ${TABLE} WHERE id = ${rowId}`), [[`item ${rowId}`]]);
    });
  });
}
