// End-to-end: the table data tab in the real application against the real test servers. Each server gets its
// own run: a table of 100,000 rows is paged, scrolled, sorted, filtered and edited in the grid, and every commit
// is checked in the database itself.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { bridgeCall, env, menuAction, openWorkspace, painted, queryRows, rendered, saveScreenshot, startApp, testProfile, waitFor, x } from "./harness.mjs";

const TABLE = "e2e_grid_people";
const KEYLESS = "e2e_grid_keyless";
// Binary values: keyed by a binary column, and without a key (matched on every column).
const BINARY = "e2e_grid_binary";
const BINARY_KEYLESS = "e2e_grid_binary_keyless";
const ROWS = 100000;

const SERVERS = {
  postgres: {
    label: "PostgreSQL",
    config: () => ({
      host: env("TABULO_TEST_PG_HOST"),
      port: Number(env("TABULO_TEST_PG_PORT")),
      user: env("TABULO_TEST_PG_USER"),
      database: env("TABULO_TEST_PG_DB"),
      password: env("TABULO_TEST_PG_PASSWORD"),
    }),
    setup: [
      `DROP TABLE IF EXISTS ${TABLE}`,
      `CREATE TABLE ${TABLE} (id integer PRIMARY KEY, name text NOT NULL, score integer CONSTRAINT score_not_negative CHECK (score >= 0), note text, created timestamp)`,
      `INSERT INTO ${TABLE} SELECT g, 'person ' || g, g % 1000, CASE WHEN g % 7 = 0 THEN NULL ELSE 'note ' || g END, timestamp '2024-01-01' + g * interval '1 minute' FROM generate_series(1, ${ROWS}) g`,
      `ANALYZE ${TABLE}`,
      `DROP TABLE IF EXISTS ${KEYLESS}`,
      `CREATE TABLE ${KEYLESS} (name text, note text, seen timestamp)`,
      `INSERT INTO ${KEYLESS} VALUES ('a', NULL, '2024-05-01 10:00:00'), ('b', 'x', NULL), ('b', 'y', NULL)`,
      ...[BINARY, BINARY_KEYLESS].flatMap((t) => [
        `DROP TABLE IF EXISTS ${t}`,
        `CREATE TABLE ${t} (k bytea${t === BINARY ? " PRIMARY KEY" : ""}, vb bytea, bl bytea, bt bit(12), note text)`,
        `INSERT INTO ${t} VALUES ('\\x00ff10e9', '\\xdeadbeef00ff', '\\xc3ff00', B'101000000001', 'a')`,
      ]),
    ],
    binaryShown: ["\\x00ff10e9", "\\xdeadbeef00ff", "\\xc3ff00", "101000000001", "a"],
    newBinaryKey: "\\x00000002",
    binarySql: (t) => `SELECT encode(k, 'hex'), encode(vb, 'hex'), encode(bl, 'hex'), bt::text, note FROM ${t} ORDER BY k`,
    binaryStored: ["00ff10e9", "deadbeef00ff", "c3ff00", "101000000001"],
    columnsSql: `SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = '${TABLE}' ORDER BY ordinal_position`,
    indexesSql: `SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND tablename = '${TABLE}' ORDER BY indexname`,
    indexOf: (name) => `SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema() AND indexname = '${name}'`,
  },
  mysql: {
    label: "MariaDB",
    config: () => ({
      host: env("TABULO_TEST_MY_HOST"),
      port: Number(env("TABULO_TEST_MY_PORT")),
      user: env("TABULO_TEST_MY_USER"),
      database: env("TABULO_TEST_MY_DB"),
      password: env("TABULO_TEST_MY_PASSWORD"),
    }),
    setup: [
      `DROP TABLE IF EXISTS ${TABLE}`,
      `CREATE TABLE ${TABLE} (id int PRIMARY KEY, name varchar(100) NOT NULL, score int, note text, created datetime, CONSTRAINT score_not_negative CHECK (score >= 0))`,
      `INSERT INTO ${TABLE} SELECT seq, CONCAT('person ', seq), seq % 1000, IF(seq % 7 = 0, NULL, CONCAT('note ', seq)), TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq MINUTE FROM seq_1_to_${ROWS}`,
      `ANALYZE TABLE ${TABLE}`,
      `DROP TABLE IF EXISTS ${KEYLESS}`,
      `CREATE TABLE ${KEYLESS} (name varchar(20), note varchar(20), seen datetime)`,
      `INSERT INTO ${KEYLESS} VALUES ('a', NULL, '2024-05-01 10:00:00'), ('b', 'x', NULL), ('b', 'y', NULL)`,
      ...[BINARY, BINARY_KEYLESS].flatMap((t) => [
        `DROP TABLE IF EXISTS ${t}`,
        `CREATE TABLE ${t} (k binary(4)${t === BINARY ? " PRIMARY KEY" : ""}, vb varbinary(16), bl blob, bt bit(12), note varchar(10))`,
        `INSERT INTO ${t} VALUES (X'00FF10E9', X'DEADBEEF00FF', X'C3FF00', b'101000000001', 'a')`,
      ]),
    ],
    binaryShown: ["0x00FF10E9", "0xDEADBEEF00FF", "0xC3FF00", "2561", "a"],
    newBinaryKey: "0x00000002",
    binarySql: (t) => `SELECT LOWER(HEX(k)), LOWER(HEX(vb)), LOWER(HEX(bl)), BIN(bt), note FROM ${t} ORDER BY k`,
    binaryStored: ["00ff10e9", "deadbeef00ff", "c3ff00", "101000000001"],
    columnsSql: `SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '${TABLE}' ORDER BY ORDINAL_POSITION`,
    indexesSql: `SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '${TABLE}' ORDER BY INDEX_NAME`,
    indexOf: (name) =>
      `SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '${TABLE}' AND INDEX_NAME = '${name}'`,
  },
};

// ---- page helpers (everything the page shows is read from the DOM) ----

const js = (d, script, ...args) => d.executeScript(script, ...args);

/** The cell texts of the rendered grid rows, by row index. */
const gridRows = (d) =>
  js(
    d,
    `return [...document.querySelectorAll('.tab-pane:not([hidden]) .table-tab .grid .g-row[data-r]')]
       .map((r) => [Number(r.dataset.r), [...r.querySelectorAll('.g-cell')].map((c) => c.querySelector('.g-text').textContent), r.className])
       .sort((a, b) => a[0] - b[0]);`,
  );
const status = (d) => js(d, "return document.querySelector('.tab-pane:not([hidden]) .table-status')?.textContent ?? ''");
// The toolbar's count of pending changes ("1 change", "3 changes"); absent while nothing is pending.
const pendingCount = (d) => js(d, "return parseInt(document.querySelector('.tb-pending-count')?.textContent ?? '0', 10)");
const notices = (d) => js(d, "return [...document.querySelectorAll('.toast')].map((t) => [t.textContent, t.classList.contains('error')])");
const consoleLines = (d) => js(d, "return [...document.querySelectorAll('.console-sql')].map((l) => l.textContent)");
const cellEl = (d, r, c) => d.findElement({ css: `.tab-pane:not([hidden]) .table-tab .grid .g-row[data-r="${r}"] .g-cell[data-c="${c}"]` });
const buttonNamed = (d, text) => d.findElement({ xpath: `//button[normalize-space(.)=${JSON.stringify(text)}]` });

/** The row index whose first cell shows `id`, among the rendered rows. */
async function rowOf(d, id) {
  const row = (await gridRows(d)).find(([, cells]) => cells[0] === String(id));
  assert.ok(row, `row ${id} is not shown`);
  return row[0];
}

/** Double-clicks a cell of `grid`, replaces the editor's text and commits it with Enter. */
async function typeInCell(d, r, c, text, grid = ".tab-pane:not([hidden]) .table-tab .grid") {
  await d.actions().doubleClick(d.findElement({ css: `${grid} .g-row[data-r="${r}"] .g-cell[data-c="${c}"]` })).perform();
  const input = await d.findElement({ css: ".g-editor" });
  // Not WebDriver's clear: it takes the focus away afterwards, and leaving the editor commits it. The chord goes
  // in a call of its own, so that Control is released before the text is typed.
  await input.sendKeys(Key.chord(Key.CONTROL, "a"));
  await input.sendKeys(text, Key.ENTER);
  await waitFor("the editor to close", async () => (await d.findElements({ css: ".g-editor" })).length === 0);
}


for (const [driver, server] of Object.entries(SERVERS)) {
  describe(`the table data tab on ${server.label}`, () => {
    let app;
    let d;
    let sessionId;
    let windowTitle;
    before(async () => {
      const c = server.config();
      app = await startApp();
      d = app.driver;
      await waitFor("the page to render", () => rendered(d));
      const profile = testProfile({
        name: `E2E ${server.label}`,
        driver,
        host: c.host,
        port: c.port,
        user: c.user,
        database: c.database,
      });
      ({ sessionId, title: windowTitle } = await openWorkspace(d, profile, c.password, { setup: server.setup, table: TABLE }));
    });
    after(async () => {
      if (d && sessionId) await bridgeCall(d, "run_statements", { sessionId, statements: [TABLE, KEYLESS, BINARY, BINARY_KEYLESS].map((t) => `DROP TABLE IF EXISTS ${t}`), transaction: false }).catch(() => {});
      await app?.stop();
    });

    it("opens 100,000 rows, pages and scrolls to the end with a bounded number of row elements", async () => {
      await d.findElement({ css: `.sb-item[data-group="tables"][title="${TABLE}"]` }).click();
      await waitFor("the first page", async () => (await status(d)) === "1-300 of 100,000 rows", 20000);
      assert.match((await consoleLines(d))[0], new RegExp(`^SELECT \\* FROM .*${TABLE}.* ORDER BY .*id.* LIMIT 300 OFFSET 0;?$`));
      const [first] = await gridRows(d);
      assert.deepEqual(first[1], ["1", "person 1", "1", "note 1", "2024-01-01 00:01:00"]);

      // 5,000 rows a page, then to the last page and down to its last row.
      await d.findElement({ css: "select.page-size option[value='5000']" }).click();
      await waitFor("the 5,000-row page", async () => (await status(d)) === "1-5,000 of 100,000 rows", 20000);
      for (let page = 1; page < ROWS / 5000; page++) {
        await d.findElement({ css: "button[title='Next page']" }).click();
        const from = (page * 5000 + 1).toLocaleString("en-US");
        const to = ((page + 1) * 5000).toLocaleString("en-US");
        await waitFor(`page ${page + 1}`, async () => (await status(d)) === `${from}-${to} of 100,000 rows`, 20000);
      }
      assert.equal(await js(d, "return document.querySelector('button[title=\"Next page\"]').disabled"), true);
      await js(d, "const g = document.querySelector('.tab-pane:not([hidden]) .table-tab .grid'); g.scrollTop = g.scrollHeight;");
      await painted(d);
      const rows = await gridRows(d);
      assert.ok(rows.length < 60, `${rows.length} row elements for a 5,000-row page`);
      assert.deepEqual(rows.at(-1).slice(0, 2), [4999, ["100000", "person 100000", "0", "note 100000", "2024-03-10 10:40:00"]]);
    });

    it("sorts by a header click and filters through the filter bar", async () => {
      const idHeader = await d.findElement({ css: ".table-tab .g-hcell:nth-child(2)" });
      await idHeader.click();
      await idHeader.click();
      await waitFor("the descending sort", async () => (await status(d)) === "1-5,000 of 100,000 rows" && (await gridRows(d))[0][1][0] === "100000", 20000);
      assert.equal(await js(d, "return document.querySelector('.table-tab .g-hcell:nth-child(2) .g-sort').textContent"), "▼");

      // Find / Filter from the keyboard: Ctrl+F is the menu accelerator.
      const [ws] = x.visible(windowTitle);
      x.press(ws, "ctrl+f");
      await waitFor("the filter bar", async () => (await d.findElements({ css: ".filter-row" })).length === 1);
      await d.findElement({ css: ".filter-row select.filter-op option[value='<=']" }).click();
      await d.findElement({ css: ".filter-row .filter-value" }).sendKeys("5", Key.ENTER);
      await waitFor("the filtered page", async () => (await status(d)) === "1-5 of 5 rows", 20000);
      assert.deepEqual((await gridRows(d)).map(([, cells]) => cells[0]), ["5", "4", "3", "2", "1"]);
      assert.match((await consoleLines(d)).at(-1), /WHERE .*id.* <= .* ORDER BY .*id.* DESC LIMIT 5000 OFFSET 0;?$/);
    });

    it("edits a cell, adds and deletes a row, reviews the statements and commits them", async () => {
      await typeInCell(d, await rowOf(d, 5), 1, "Edited five");
      // Add Row (Ctrl+I) appends a new row; its cells are typed in like any other.
      const [ws] = x.visible(windowTitle);
      x.press(ws, "ctrl+i");
      await waitFor("the new row", async () => (await gridRows(d)).some(([r, , cls]) => r === 5 && cls.includes("inserted")));
      await typeInCell(d, 5, 0, "100001");
      await typeInCell(d, 5, 1, "Added row");
      await typeInCell(d, 5, 2, "7");
      await cellEl(d, await rowOf(d, 4), 0).click();
      await d.findElement({ css: ".tab-pane:not([hidden]) .table-tab .grid" }).sendKeys(Key.DELETE);
      await waitFor("three pending changes", async () => (await pendingCount(d)) === 3);
      assert.match(await status(d), /^3 pending · Ctrl\+S to commit · 1-5 of 5 rows$/);
      const shown = await gridRows(d);
      assert.ok(shown.find(([, cells]) => cells[0] === "4")[2].includes("deleted"));
      assert.ok(shown.find(([, cells]) => cells[0] === "5")[2] !== undefined);
      // The details pane shows the focused row, field by field, read-only for a row marked for deletion.
      assert.deepEqual(
        await js(d, "return [...document.querySelectorAll('.details-view .field')].map((f) => [f.querySelector('.field-name').textContent, f.querySelector('input, textarea').value, f.querySelector('input, textarea').readOnly])"),
        [["id", "4", true], ["name", "person 4", true], ["score", "4", true], ["note", "note 4", true], ["created", "2024-01-01 00:04:00", true]],
      );
      await saveScreenshot(d, `table-pending-${driver}.png`);

      await menuAction(d, "preview");
      await waitFor("the review", async () => (await d.findElements({ css: ".review-dialog" })).length === 1);
      assert.equal(await d.findElement({ css: ".review-dialog .modal-title" }).getText(), "Pending changes");
      const sql = await js(d, "return [...document.querySelectorAll('.review-sql .review-stmt')].map((s) => s.textContent)");
      assert.equal(sql.length, 3);
      assert.match(sql[0], /^UPDATE .* SET .*name.* = .* WHERE .*id.* = .*;$/);
      assert.match(sql[1], /^DELETE FROM .* WHERE .*id.* = .*;$/);
      assert.match(sql[2], /^INSERT INTO .*\(.*id.*, .*name.*, .*score.*\) VALUES .*;$/);
      await saveScreenshot(d, `table-review-${driver}.png`);
      await buttonNamed(d, "Commit").click();
      await waitFor("the commit", async () => (await notices(d)).some(([t]) => t === "3 changes committed"), 20000);
      // The deleted row is gone from the filtered page; the new one lies outside the filter.
      await waitFor("the reload", async () => (await pendingCount(d)) === 0 && (await status(d)) === "1-4 of 4 rows");
      assert.deepEqual(await queryRows(d, sessionId, `SELECT id, name, score FROM ${TABLE} WHERE id IN (4, 5, 100001) ORDER BY id`), [
        ["5", "Edited five", "5"],
        ["100001", "Added row", "7"],
      ]);
      const logged = await consoleLines(d);
      assert.ok(logged.some((l) => l.startsWith("DELETE FROM")));
    });

    it("leaves the database untouched when an edit is undone before the commit", async () => {
      const [ws] = x.visible(windowTitle);
      await typeInCell(d, await rowOf(d, 3), 1, "Never stored");
      await waitFor("one pending change", async () => (await pendingCount(d)) === 1);
      x.press(ws, "ctrl+z");
      await waitFor("no pending change", async () => (await pendingCount(d)) === 0);
      assert.equal((await gridRows(d)).find(([, cells]) => cells[0] === "3")[1][1], "person 3");
      x.press(ws, "ctrl+s");
      await painted(d);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT name FROM ${TABLE} WHERE id = 3`), [["person 3"]]);
      // Redo brings the edit back; the discard drops it again.
      x.press(ws, "ctrl+shift+z");
      await waitFor("the edit again", async () => (await pendingCount(d)) === 1);
      await menuAction(d, "discard");
      await waitFor("no pending change", async () => (await pendingCount(d)) === 0);
    });

    it("reports an edit the server refuses, applies none of the list and keeps every edit", async () => {
      const [ws] = x.visible(windowTitle);
      await typeInCell(d, await rowOf(d, 3), 1, "Fine change");
      await typeInCell(d, await rowOf(d, 2), 2, "-5");
      await waitFor("two pending changes", async () => (await pendingCount(d)) === 2);
      x.press(ws, "ctrl+s");
      await waitFor("the refusal", async () => (await notices(d)).some(([t, err]) => err && /score_not_negative/.test(t)), 20000);
      const [[text]] = (await notices(d)).filter(([, err]) => err);
      assert.match(text, /\n\nUPDATE .* SET .*score.* = .*;$/);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT id, name, score FROM ${TABLE} WHERE id IN (2, 3) ORDER BY id`), [
        ["2", "person 2", "2"],
        ["3", "person 3", "3"],
      ]);
      assert.equal(await pendingCount(d), 2);
      const rows = await gridRows(d);
      assert.equal(rows.find(([, cells]) => cells[0] === "3")[1][1], "Fine change");
      assert.equal(rows.find(([, cells]) => cells[0] === "2")[1][2], "-5");
      // Undo the refused value; the rest commits.
      x.press(ws, "ctrl+z");
      await waitFor("one pending change", async () => (await pendingCount(d)) === 1);
      x.press(ws, "ctrl+s");
      await waitFor("the commit", async () => (await notices(d)).some(([t]) => t === "1 change committed"), 20000);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT id, name, score FROM ${TABLE} WHERE id IN (2, 3) ORDER BY id`), [
        ["2", "person 2", "2"],
        ["3", "Fine change", "3"],
      ]);
    });

    it("copies rows and cells to the clipboard and pastes them back as edits", async () => {
      const [ws] = x.visible(windowTitle);
      // One selected row: Ctrl+C copies the focused cell.
      await cellEl(d, await rowOf(d, 3), 1).click();
      x.press(ws, "ctrl+c");
      await cellEl(d, await rowOf(d, 1), 3).click();
      x.press(ws, "ctrl+v");
      await waitFor("the pasted cell", async () => (await pendingCount(d)) === 1);
      assert.equal((await gridRows(d)).find(([, cells]) => cells[0] === "1")[1][3], "Fine change");
      assert.ok((await notices(d)).some(([t]) => t === "Pasted 1 row — Ctrl+S to commit"));
      // Two rows: Ctrl+C copies them as tab-separated lines, and a paste writes them from the focused cell down.
      await cellEl(d, await rowOf(d, 3), 1).click();
      await d.actions().keyDown(Key.SHIFT).click(cellEl(d, await rowOf(d, 2), 1)).keyUp(Key.SHIFT).perform();
      x.press(ws, "ctrl+c");
      await cellEl(d, await rowOf(d, 5), 0).click();
      x.press(ws, "ctrl+v");
      await waitFor("the pasted rows", async () => (await pendingCount(d)) === 3);
      const rows = await gridRows(d);
      assert.deepEqual(rows[0][1].slice(0, 3), ["3", "Fine change", "3"]);
      assert.deepEqual(rows[1][1].slice(0, 3), ["2", "person 2", "2"]);
      await menuAction(d, "discard");
      await waitFor("no pending change", async () => (await pendingCount(d)) === 0);
    });

    it("reviews every commit to a table without a primary key, matching rows on every column", async () => {
      await d.findElement({ css: `.sb-item[data-group="tables"][title="${KEYLESS}"]` }).click();
      await waitFor("the keyless table", async () => (await status(d)) === "1-3 of 3 rows");
      // Row 0 has a NULL note and a timestamp; row 1 differs from row 2 only in its note.
      await typeInCell(d, 0, 0, "a2");
      await typeInCell(d, 1, 1, "x2");
      const [ws] = x.visible(windowTitle);
      x.press(ws, "ctrl+s");
      await waitFor("the review", async () => (await d.findElements({ css: ".review-dialog" })).length === 1);
      assert.equal(
        await d.findElement({ css: ".review-dialog .modal-title" }).getText(),
        "This table has no primary key — rows are matched on every column",
      );
      const sql = await js(d, "return [...document.querySelectorAll('.review-sql .review-stmt')].map((s) => s.textContent)");
      assert.equal(sql.length, 2);
      assert.match(sql[0], /WHERE .*name.* = .* AND .*note.* IS NULL AND .*seen.* = .*;$/);
      assert.match(sql[1], /WHERE .*name.* = .* AND .*note.* = .* AND .*seen.* IS NULL( LIMIT 1)?;$/);
      await buttonNamed(d, "Commit").click();
      await waitFor("the commit", async () => (await notices(d)).some(([t]) => t === "2 changes committed"), 20000);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT name, note FROM ${KEYLESS} ORDER BY name, note`), [
        ["a2", null],
        ["b", "x2"],
        ["b", "y"],
      ]);
    });

    it("writes binary values back exactly: a duplicated row, and an edit of a row matched on every column", async () => {
      const [ws] = x.visible(windowTitle);
      // Committed: nothing pending any more, and the notice says so (a refusal keeps the edit and says why).
      const committed = async () => (await pendingCount(d)) === 0 && (await notices(d)).some(([t]) => t === "1 change committed");
      await d.findElement({ css: `.sb-item[data-group="tables"][title="${BINARY}"]` }).click();
      await waitFor("the binary table", async () => (await status(d)) === "1-1 of 1 rows");
      assert.deepEqual((await gridRows(d))[0][1], server.binaryShown);
      // Duplicate (Ctrl+D) copies every column but the key; the new row gets a key of its own.
      await cellEl(d, 0, 1).click();
      x.press(ws, "ctrl+d");
      await waitFor("the duplicated row", async () => (await gridRows(d)).some(([r, , cls]) => r === 1 && cls.includes("inserted")));
      await typeInCell(d, 1, 0, server.newBinaryKey);
      x.press(ws, "ctrl+s");
      await waitFor("the commit", committed, 20000);
      const stored = server.binaryStored;
      assert.deepEqual(await queryRows(d, sessionId, server.binarySql(BINARY)), [
        ["00000002", ...stored.slice(1), "a"],
        [stored[0], ...stored.slice(1), "a"],
      ]);

      // Without a key every column, the binary ones included, identifies the row.
      await d.findElement({ css: `.sb-item[data-group="tables"][title="${BINARY_KEYLESS}"]` }).click();
      await waitFor("the keyless binary table", async () => (await status(d)) === "1-1 of 1 rows");
      await typeInCell(d, 0, 4, "edited");
      x.press(ws, "ctrl+s");
      await waitFor("the review", async () => (await d.findElements({ css: ".review-dialog" })).length === 1);
      const sql = await js(d, "return [...document.querySelectorAll('.review-sql .review-stmt')].map((s) => s.textContent)");
      await saveScreenshot(d, `table-binary-review-${driver}.png`);
      await buttonNamed(d, "Commit").click();
      await waitFor("the commit", committed, 20000);
      assert.deepEqual(await queryRows(d, sessionId, server.binarySql(BINARY_KEYLESS)), [[...stored, "edited"]], sql.join("\n"));
    });

    it("lists the schema's items and the server's processes in their own tabs", async () => {
      await menuAction(d, "overview");
      await waitFor("the item overview", async () =>
        js(d, `return [...document.querySelectorAll('.tab-pane:not([hidden]) .view-tab .g-row .g-cell[data-c="0"]')].some((c) => c.textContent === arguments[0])`, TABLE),
      );
      assert.match(await js(d, "return document.querySelector('.tab-pane:not([hidden]) .table-status').textContent"), /^\d+ items · Ctrl\+↵ or right-click to open$/);
      await menuAction(d, "processes");
      await waitFor("the process list", async () =>
        /^\d+ processes$/.test(await js(d, "return document.querySelector('.tab-pane:not([hidden]) .table-status')?.textContent ?? ''")),
      );
      assert.ok((await js(d, "return document.querySelectorAll('.tab-pane:not([hidden]) .view-tab .g-row[data-r]').length")) >= 1);
      // Back to the table's tab for the structure editor.
      await d.findElement({ xpath: `//*[contains(@class,'tab-label') and text()=${JSON.stringify(TABLE)}]` }).click();
      await waitFor("the table tab", async () => (await status(d)) !== "");
    });

    it("adds a column and an index in the structure editor", async () => {
      await buttonNamed(d, "Structure").click();
      await waitFor("the structure", async () => /^5 columns · 1 indexes$/.test(await status(d)));
      await buttonNamed(d, "Column").click();
      await typeInCell(d, 5, 1, "nickname", ".tab-pane:not([hidden]) .structure-view .sv-columns .grid");
      await buttonNamed(d, "Index").click();
      await typeInCell(d, 1, 4, "nickname, name", ".tab-pane:not([hidden]) .structure-view .sv-indexes .grid");
      await waitFor("two pending statements", async () => (await status(d)).startsWith("2 pending"));
      await buttonNamed(d, "Review & Commit").click();
      await waitFor("the structure review", async () => (await d.findElements({ css: ".review-dialog" })).length === 1);
      assert.equal(await d.findElement({ css: ".review-dialog .modal-title" }).getText(), `Apply 2 structure changes to ${TABLE}?`);
      await saveScreenshot(d, `structure-review-${driver}.png`);
      await buttonNamed(d, "Commit").click();
      await waitFor("the structure commit", async () => (await notices(d)).some(([t]) => t === "2 structure changes applied"), 20000);
      await waitFor("the reloaded structure", async () => /^6 columns · 2 indexes$/.test(await status(d)));
      const cols = await queryRows(d, sessionId, server.columnsSql);
      assert.deepEqual(cols.at(-1), ["nickname", driver === "mysql" ? "varchar" : "text"]);
      const indexes = (await queryRows(d, sessionId, server.indexesSql)).map(([n]) => n);
      assert.ok(indexes.includes(`${TABLE}_idx_2`), indexes.join(", "));
      const [[def]] = await queryRows(d, sessionId, server.indexOf(`${TABLE}_idx_2`));
      assert.match(def, driver === "mysql" ? /^nickname,name$/ : /\(nickname, name\)$/);
    });

    it("asks before another page, size, sort, filter or reload drops pending edits, and Cancel keeps them", async () => {
      const [ws] = x.visible(windowTitle);
      const dialog = () => d.findElements({ xpath: "//*[contains(@class,'modal-title') and text()='Discard uncommitted changes?']" });
      await buttonNamed(d, "Data").click();
      await waitFor("the data", async () => /rows$/.test(await status(d)), 20000);
      // The whole table at 100 rows a page; nothing is pending yet, so none of this asks.
      if ((await d.findElements({ css: ".tab-pane:not([hidden]) .filter-row" })).length > 0) x.press(ws, "ctrl+f");
      await waitFor("no filter", async () => (await d.findElements({ css: ".tab-pane:not([hidden]) .filter-row" })).length === 0);
      await d.findElement({ css: ".tab-pane:not([hidden]) select.page-size option[value='100']" }).click();
      await waitFor("the 100-row page", async () => /^1-100 of 100,000 rows$/.test(await status(d)), 60000);
      assert.equal(await dialog().then((l) => l.length), 0);
      const firstId = (await gridRows(d))[0][1][0];

      await typeInCell(d, 0, 1, "Kept while asked");
      await waitFor("one pending change", async () => (await pendingCount(d)) === 1);
      const fetches = (await consoleLines(d)).filter((l) => l.startsWith("SELECT")).length;
      const actions = [
        ["the next page", () => d.findElement({ css: ".tab-pane:not([hidden]) button[title='Next page']" }).click()],
        ["another page size", () => d.findElement({ css: ".tab-pane:not([hidden]) select.page-size option[value='300']" }).click()],
        ["a sort", () => d.findElement({ css: ".tab-pane:not([hidden]) .table-tab .g-hcell:nth-child(3)" }).click()],
        ["a reload", async () => x.press(ws, "ctrl+r")],
        [
          "a filter",
          async () => {
            x.press(ws, "ctrl+f");
            await waitFor("the filter bar", async () => (await d.findElements({ css: ".tab-pane:not([hidden]) .filter-row" })).length === 1);
            await d.findElement({ css: ".tab-pane:not([hidden]) .filter-row .filter-value" }).sendKeys("7", Key.ENTER);
          },
        ],
      ];
      for (const [what, act] of actions) {
        await act();
        await waitFor(`the question before ${what}`, async () => (await dialog()).length === 1);
        if (what === "the next page") await saveScreenshot(d, `table-discard-question-${driver}.png`);
        await buttonNamed(d, "Cancel").click();
        await waitFor("the question to close", async () => (await dialog()).length === 0);
        await painted(d);
        assert.equal(await pendingCount(d), 1, what);
        assert.equal(await status(d), "1 pending · Ctrl+S to commit · 1-100 of 100,000 rows", what);
        const [first] = await gridRows(d);
        assert.deepEqual([first[1][0], first[1][1]], [firstId, "Kept while asked"], what);
      }
      assert.equal((await consoleLines(d)).filter((l) => l.startsWith("SELECT")).length, fetches);
      x.press(ws, "ctrl+f");
      await waitFor("the filter bar closed", async () => (await d.findElements({ css: ".tab-pane:not([hidden]) .filter-row" })).length === 0);

      // Discarding goes on to the next page, with the edit gone and nothing written.
      await d.findElement({ css: ".tab-pane:not([hidden]) button[title='Next page']" }).click();
      await waitFor("the question", async () => (await dialog()).length === 1);
      await buttonNamed(d, "Discard & Reload").click();
      await waitFor("the next page", async () => (await status(d)) === "101-200 of 100,000 rows", 20000);
      assert.equal(await pendingCount(d), 0);
      await saveScreenshot(d, `table-discarded-next-page-${driver}.png`);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${TABLE} WHERE name = 'Kept while asked'`), [["0"]]);
      // Back to the first page: nothing pending, nothing asked.
      await d.findElement({ css: ".tab-pane:not([hidden]) button[title='Previous page']" }).click();
      await waitFor("the first page", async () => (await status(d)) === "1-100 of 100,000 rows", 20000);
      assert.equal((await dialog()).length, 0);
    });

    it("fits every column header to its name in the table, its structure and the process list", async () => {
      // A name cut short ends in an ellipsis: its box scrolls wider than it shows.
      const cut = () =>
        js(
          d,
          `return [...document.querySelectorAll('.tab-pane:not([hidden]) .g-hname')]
             .filter((h) => h.scrollWidth > h.clientWidth)
             .map((h) => h.textContent + ' ' + h.scrollWidth + '>' + h.clientWidth);`,
        );
      await buttonNamed(d, "Data").click();
      await waitFor("the data", async () => /rows$/.test(await status(d)), 20000);
      assert.deepEqual(await cut(), []);
      // Sorted, the header also holds the sort mark.
      await d.findElement({ css: ".tab-pane:not([hidden]) .table-tab .g-hcell:nth-child(4)" }).click();
      await waitFor("the sort mark", async () => (await d.findElements({ css: ".tab-pane:not([hidden]) .g-sort" })).length === 1, 20000);
      assert.deepEqual(await cut(), []);
      await buttonNamed(d, "Structure").click();
      await waitFor("the structure", async () => / columns · \d+ indexes$/.test(await status(d)));
      assert.deepEqual(await cut(), []);
      await saveScreenshot(d, `table-structure-headers-${driver}.png`);
      await menuAction(d, "processes");
      await waitFor("the process list", async () =>
        /^\d+ processes$/.test(await js(d, "return document.querySelector('.tab-pane:not([hidden]) .table-status')?.textContent ?? ''")),
      );
      assert.deepEqual(await cut(), []);
      await saveScreenshot(d, `process-list-headers-${driver}.png`);
      await d.findElement({ xpath: `//*[contains(@class,'tab-label') and text()=${JSON.stringify(TABLE)}]` }).click();
      await waitFor("the table tab", async () => (await status(d)) !== "");
    });

    it("closes a tab with pending edits only through the discard confirmation", async () => {
      // A tab with pending changes wears a dot before its name.
      const tabLabels = async () => (await js(d, "return [...document.querySelectorAll('.tab .tab-label')].map((l) => l.textContent)")).map((l) => l.replace(/^● /, ""));
      await buttonNamed(d, "Data").click();
      await waitFor("the data", async () => /rows$/.test(await status(d)), 20000);
      const before = await tabLabels();
      assert.ok(before.includes(TABLE) && before.length >= 2, before.join(", "));
      await typeInCell(d, 0, 1, "Never closed in");
      await waitFor("one pending change", async () => (await pendingCount(d)) === 1);
      const [ws] = x.visible(windowTitle);
      const dialog = () => d.findElements({ xpath: "//*[contains(@class,'modal-title') and text()='Discard uncommitted changes?']" });

      // Cancel keeps the tab and its edit.
      x.press(ws, "ctrl+w");
      await waitFor("the confirmation", async () => (await dialog()).length === 1);
      await buttonNamed(d, "Cancel").click();
      await waitFor("the confirmation to close", async () => (await dialog()).length === 0);
      assert.deepEqual(await tabLabels(), before);
      assert.equal(await pendingCount(d), 1);

      // Discard & Close closes only this tab, and nothing reaches the database.
      x.press(ws, "ctrl+w");
      await waitFor("the confirmation", async () => (await dialog()).length === 1);
      await buttonNamed(d, "Discard & Close").click();
      await waitFor("the tab closed", async () => !(await tabLabels()).includes(TABLE));
      assert.deepEqual(await tabLabels(), before.filter((l) => l !== TABLE));
      assert.equal(await pendingCount(d), 0);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${TABLE} WHERE name = 'Never closed in'`), [["0"]]);
    });
  });
}
