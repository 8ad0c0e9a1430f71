// End-to-end: the data grid with real input in the real application against the PostgreSQL test server: the
// foreign-key button of a narrow column clicked with the real mouse, and the Edit menu's Copy, Cut, Paste and
// Select All chosen from the real GTK menu bar while the grid has the focus, while a text field has it too.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { bridgeCall, env, menuAction, painted, rendered, saveScreenshot, startApp, switchToLabel, testProfile, waitFor, x } from "./harness.mjs";

const PARENT = "e2e_fk_parent";
const CHILD = "e2e_fk_child";

const js = (d, script, ...args) => d.executeScript(script, ...args);
const pane = ".tab-pane:not([hidden]) .table-tab";
const status = (d) => js(d, `return document.querySelector('${pane} .table-status')?.textContent ?? ''`);
const notices = (d) => js(d, "return [...document.querySelectorAll('.toast')].map((t) => t.textContent)");
const cellEl = (d, r, c) => d.findElement({ css: `${pane} .grid .g-row[data-r="${r}"] .g-cell[data-c="${c}"]` });
const selectedRows = (d) => js(d, `return [...document.querySelectorAll('${pane} .grid .g-row.sel')].map((r) => Number(r.dataset.r)).sort((a, b) => a - b)`);
const currentTab = (d) => js(d, "return document.querySelector('.tab.current')?.textContent ?? ''");

// The Edit menu's entries as the keyboard walks them (separators are skipped).
const EDIT_ENTRIES = ["Undo", "Redo", "Commit", "Discard", "Preview", "Add Row", "Duplicate Rows", "Cut", "Copy", "Paste", "Select All", "Find / Filter"];

/** Chooses an entry of the Edit menu (the third of the menu bar) with the keyboard, as a user can. */
function chooseEdit(windowId, entry) {
  const index = EDIT_ENTRIES.indexOf(entry);
  assert.ok(index >= 0, entry);
  x.keys(windowId, "F10", "Right", "Right", "Down", "Home", ...Array(index).fill("Down"), "Return");
}

describe("the data grid with real input", () => {
  let app;
  let d;
  let sessionId;
  let ws;
  before(async () => {
    app = await startApp();
    d = app.driver;
    await waitFor("the page to render", () => rendered(d));
    const profile = testProfile({
      name: "E2E grid",
      driver: "postgres",
      host: env("TABULO_TEST_PG_HOST"),
      port: Number(env("TABULO_TEST_PG_PORT")),
      user: env("TABULO_TEST_PG_USER"),
      database: env("TABULO_TEST_PG_DB"),
    });
    const connected = await bridgeCall(d, "connect", { config: profile, password: env("TABULO_TEST_PG_PASSWORD") });
    assert.equal(connected.status, 200, JSON.stringify(connected.body));
    sessionId = connected.body.id;
    const setup = await bridgeCall(d, "run_statements", {
      sessionId,
      transaction: true,
      statements: [
        `DROP TABLE IF EXISTS ${CHILD}, ${PARENT}`,
        `CREATE TABLE ${PARENT} (id integer PRIMARY KEY, name text)`,
        `INSERT INTO ${PARENT} SELECT g, 'parent ' || g FROM generate_series(10001, 10003) g`,
        // "ref" holds five-digit ids: its column is 60 pixels wide.
        `CREATE TABLE ${CHILD} (id integer PRIMARY KEY, ref integer REFERENCES ${PARENT} (id), note text)`,
        `INSERT INTO ${CHILD} VALUES (1, 10002, 'first'), (2, 10003, 'second'), (3, NULL, 'third')`,
      ],
    });
    assert.equal(setup.status, 200, JSON.stringify(setup.body));
    assert.equal((await bridgeCall(d, "open_workspace", { sessionId, title: profile.name })).status, 200);
    await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === 2);
    await switchToLabel(d, `ws-${sessionId}`);
    await waitFor("the workspace window on screen", async () => x.visible("E2E grid — Tabulo").length === 1);
    [ws] = x.visible("E2E grid — Tabulo");
    await waitFor("the table in the sidebar", async () => (await d.findElements({ css: `.sb-item[data-group="tables"][title="${CHILD}"]` })).length === 1, 20000);
    await d.findElement({ css: `.sb-item[data-group="tables"][title="${CHILD}"]` }).click();
    await waitFor("the child table", async () => (await status(d)) === "1-3 of 3 rows", 20000);
  });
  after(async () => {
    if (d && sessionId) await bridgeCall(d, "run_statements", { sessionId, statements: [`DROP TABLE IF EXISTS ${CHILD}, ${PARENT}`], transaction: false }).catch(() => {});
    await app?.stop();
  });

  it("opens the referenced row from the foreign-key button of a 60-pixel column, clicked with the mouse", async () => {
    const cell = await cellEl(d, 0, 1);
    assert.equal(await js(d, "return arguments[0].getBoundingClientRect().width", cell), 60);
    const button = await cell.findElement({ css: ".g-fk" });
    assert.equal(await button.getAttribute("title"), `Open ${PARENT} where id = 10002`);
    await saveScreenshot(d, "grid-fk-narrow.png");
    await x.pointAt(d, ws, button, 1);
    await waitFor("the referenced row in a new tab", async () => (await currentTab(d)).includes(PARENT) && (await status(d)) === "1-1 of 1 rows", 20000);
    assert.equal(await js(d, `return document.querySelector('${pane} .grid .g-row[data-r="0"] .g-cell[data-c="1"]').textContent`), "parent 10002");
    // Back to the child table for the next test.
    await d.findElement({ css: `.sb-item[data-group="tables"][title="${CHILD}"]` }).click();
    await waitFor("the child table", async () => (await currentTab(d)).includes(CHILD) && (await status(d)) === "1-3 of 3 rows", 20000);
  });

  it("takes the Edit menu's Copy, Paste and Select All while the grid has the focus, and leaves text fields their own", async () => {
    const field = await d.findElement({ css: "input[placeholder='Search for field...']" });
    const fieldValue = () => js(d, "return arguments[0].value", field);
    // What the clipboard holds, shown by pasting it into a text field with the real keys.
    const clipboard = async () => {
      await field.click();
      x.press(ws, "ctrl+a");
      x.press(ws, "ctrl+v");
      await painted(d);
      return fieldValue();
    };

    await cellEl(d, 1, 2).click();
    chooseEdit(ws, "Copy");
    assert.equal(await clipboard(), "second");

    // Paste writes the clipboard into the focused cell as a pending edit.
    await cellEl(d, 0, 2).click();
    chooseEdit(ws, "Paste");
    await waitFor("the pasted cell", async () => (await cellEl(d, 0, 2).getText()) === "second");
    assert.ok((await notices(d)).some((t) => t.startsWith("Pasted 1 row")));
    await menuAction(d, "discard");
    await waitFor("the edit discarded", async () => (await cellEl(d, 0, 2).getText()) === "first");

    await cellEl(d, 2, 2).click();
    chooseEdit(ws, "Select All");
    await waitFor("every row selected", async () => JSON.stringify(await selectedRows(d)) === "[0,1,2]");
    assert.equal(await js(d, "return String(window.getSelection())"), "");
    await saveScreenshot(d, "grid-menu-select-all.png");
    await cellEl(d, 0, 0).click();

    // In a text field the menu's commands act on its text, as before.
    await field.click();
    x.press(ws, "ctrl+a");
    x.press(ws, "BackSpace");
    await field.sendKeys("abc");
    chooseEdit(ws, "Select All");
    chooseEdit(ws, "Cut");
    await waitFor("the field cut", async () => (await fieldValue()) === "");
    chooseEdit(ws, "Paste");
    await waitFor("the field pasted", async () => (await fieldValue()) === "abc");
    assert.equal(JSON.stringify(await selectedRows(d)), "[0]");
  });
});
