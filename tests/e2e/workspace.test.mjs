// End-to-end: workspace windows on real PostgreSQL and MariaDB sessions, in the real application.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { bridgeCall, env, makeHome, painted, rendered, saveScreenshot, startApp, switchToLabel, waitFor, x } from "./harness.mjs";

// ---- fixtures, written with the vendors' own clients ----

const PG_DB = "e2e_workspace";

function psql(sql, { db = PG_DB, admin = false } = {}) {
  const user = admin ? env("TABULO_TEST_PG_ADMIN_USER") : env("TABULO_TEST_PG_USER");
  const password = admin ? env("TABULO_TEST_PG_ADMIN_PASSWORD") : env("TABULO_TEST_PG_PASSWORD");
  return execFileSync(
    "psql",
    ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", user, "-d", db, "-c", sql],
    { env: { ...process.env, PGPASSWORD: password, PGSSLMODE: "prefer", PGCONNECT_TIMEOUT: "10" } },
  )
    .toString()
    .trim();
}

function mariadb(sql) {
  return execFileSync(
    "mariadb",
    ["--no-defaults", "-h", env("TABULO_TEST_MY_HOST"), "-P", env("TABULO_TEST_MY_PORT"), "-u", env("TABULO_TEST_MY_USER"), "-N", "-B", "-e", sql],
    { env: { ...process.env, MYSQL_PWD: env("TABULO_TEST_MY_PASSWORD") } },
  )
    .toString()
    .trim();
}

function setUpPostgres() {
  psql(`DROP DATABASE IF EXISTS ${PG_DB} WITH (FORCE)`, { db: env("TABULO_TEST_PG_DB") });
  psql(`CREATE DATABASE ${PG_DB}`, { db: env("TABULO_TEST_PG_DB") });
  // The session starts in "shop": the database's own search path puts it first.
  psql(`ALTER DATABASE ${PG_DB} SET search_path TO shop, public`, { db: env("TABULO_TEST_PG_DB") });
  psql(`
    CREATE SCHEMA shop;
    CREATE SCHEMA sales;
    SET search_path TO shop;
    CREATE TABLE customers (id int PRIMARY KEY, name text);
    CREATE TABLE orders (id int PRIMARY KEY, customer_id int, total numeric);
    CREATE TABLE "ORDERS_ARCHIVE" (id int PRIMARY KEY);
    CREATE TABLE products (id int PRIMARY KEY, title text);
    CREATE TABLE zones (id int PRIMARY KEY);
    CREATE TABLE "quote""d <b>table</b>" (id int);
    INSERT INTO customers VALUES (1, 'Ada'), (2, 'Grace');
    INSERT INTO orders VALUES (1, 1, 10), (2, 2, 2500);
    CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 1000;
    CREATE FUNCTION order_total(x integer) RETURNS integer LANGUAGE sql AS 'SELECT x * 2';
    CREATE TABLE sales.invoices (id int PRIMARY KEY);
    CREATE TABLE sales.payments (id int PRIMARY KEY);
  `);
}

const MY_DBS = ["e2e_ws_shop", "e2e_ws_sales"];

function setUpMariadb() {
  mariadb(`
    DROP DATABASE IF EXISTS ${MY_DBS[0]}; DROP DATABASE IF EXISTS ${MY_DBS[1]};
    CREATE DATABASE ${MY_DBS[0]}; CREATE DATABASE ${MY_DBS[1]};
    CREATE TABLE ${MY_DBS[0]}.books (id INT PRIMARY KEY, title VARCHAR(100));
    CREATE TABLE ${MY_DBS[0]}.authors (id INT PRIMARY KEY);
    CREATE VIEW ${MY_DBS[0]}.long_books AS SELECT * FROM ${MY_DBS[0]}.books;
    CREATE TABLE ${MY_DBS[1]}.receipts (id INT PRIMARY KEY);
  `);
}

// ---- driving the application ----

function pgProfile(overrides = {}) {
  return {
    id: "",
    name: "Shop on PostgreSQL",
    driver: "postgres",
    host: env("TABULO_TEST_PG_HOST"),
    port: Number(env("TABULO_TEST_PG_PORT")),
    user: env("TABULO_TEST_PG_USER"),
    database: PG_DB,
    sslMode: "prefer",
    passwordMode: "keychain",
    color: "#2e8b46",
    tag: "development",
    group: "",
    bootstrap: "",
    ssh: null,
    ...overrides,
  };
}

function myProfile() {
  return {
    ...pgProfile(),
    name: "Books on MariaDB",
    driver: "mysql",
    host: env("TABULO_TEST_MY_HOST"),
    port: Number(env("TABULO_TEST_MY_PORT")),
    user: env("TABULO_TEST_MY_USER"),
    database: MY_DBS[0],
    color: "",
    tag: "production",
  };
}

// The title of the workspace window that the test drives.
let workspaceTitle = "";

// Connects a saved profile from the connection window and opens its workspace; returns the session id.
async function openWorkspace(driver, profile) {
  await switchToLabel(driver, "main");
  const connected = await bridgeCall(driver, "connect", { config: profile, password: null });
  assert.equal(connected.status, 200, JSON.stringify(connected.body));
  const sessionId = connected.body.id;
  const opened = await bridgeCall(driver, "open_workspace", { sessionId, title: profile.name });
  assert.equal(opened.status, 200, JSON.stringify(opened.body));
  await waitFor("the workspace window", async () => {
    try {
      await switchToLabel(driver, `ws-${sessionId}`);
      return true;
    } catch {
      return false;
    }
  });
  await waitFor("the workspace to be ready", () => driver.executeScript("return !!document.querySelector('.ws-toolbar')"));
  workspaceTitle = `${profile.name} — Tabulo`;
  return sessionId;
}

async function saveProfile(driver, profile, password) {
  await switchToLabel(driver, "main");
  const saved = await bridgeCall(driver, "save_connection", { config: profile, password });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  return saved.body;
}

const q = (driver, script, ...args) => driver.executeScript(script, ...args);
const texts = (driver, selector) => q(driver, `return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)`, selector);
const sidebarGroup = (driver, group) => texts(driver, `.sb-item[data-group="${group}"] .sb-name`);
const tabLabels = (driver) => texts(driver, ".tab .tab-label");
const currentTabLabel = (driver) => q(driver, "return document.querySelector('.tab.current .tab-label')?.textContent ?? null");
const consoleLines = (driver) => texts(driver, ".console-sql");
// The toolbar's background, and the theme's own toolbar colour.
const toolbarColors = (driver) =>
  q(
    driver,
    `const probe = document.createElement('div'); probe.style.background = 'var(--toolbar)'; document.body.append(probe);
     const colors = [getComputedStyle(document.querySelector('.ws-toolbar')).backgroundColor, getComputedStyle(probe).backgroundColor];
     probe.remove(); return colors;`,
  );
const toastText = (driver) => q(driver, "return document.querySelector('.toast')?.textContent ?? null");

async function item(driver, group, name) {
  const items = await driver.findElements(By.css(`.sb-item[data-group="${group}"]`));
  for (const el of items) if ((await el.getAttribute("title")) === name) return el;
  throw new Error(`no ${group} item ${name}`);
}

// A real right click through the X server at the element's centre. (The WebDriver's own context click ends
// with a primary-button release and click, which no mouse produces.)
async function rightClick(driver, element) {
  const [x0, y0, innerW, innerH] = await driver.executeScript(
    "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + Math.min(20, r.width / 2)), Math.round(r.top + r.height / 2), innerWidth, innerHeight]",
    element,
  );
  const xenv = { ...process.env, DISPLAY: env("TABULO_TEST_DISPLAY") };
  const [win] = await waitFor("the workspace's X window", () => x.visible(workspaceTitle).length === 1 && x.visible(workspaceTitle));
  // The window holds the menu bar above the page.
  const geometry = execFileSync("xdotool", ["getwindowgeometry", win], { env: xenv }).toString();
  const [, w, h] = geometry.match(/Geometry: (\d+)x(\d+)/);
  const dx = Number(w) - innerW;
  const dy = Number(h) - innerH;
  execFileSync("xdotool", ["mousemove", "--window", win, String(x0 + dx), String(y0 + dy), "click", "3"], { env: xenv });
  await waitFor("the context menu", () => driver.executeScript("return !!document.querySelector('.ctx-menu')"));
}

async function menuItem(driver, label) {
  return waitFor(`the menu item ${label}`, async () => {
    for (const el of await driver.findElements(By.css(".ctx-item"))) {
      if ((await el.findElement(By.css(".ctx-label")).getText()) === label) return el;
    }
    return null;
  });
}

async function button(driver, title) {
  return driver.findElement(By.css(`button[title="${title}"]`));
}

// Clicks a control that closes its own window: the click is made once the script has returned, since the
// window is gone before a click command could answer.
async function clickClosing(driver, element) {
  await driver.executeScript("const el = arguments[0]; setTimeout(() => el.click(), 50);", element);
}

async function chooseSchema(driver, name) {
  const select = await driver.findElement(By.css(".sb-schema"));
  await select.findElement(By.css(`option[value="${name}"]`)).click();
}

// Writes the settings in the connection window; the workspace follows the change as every window does.
async function setTheme(driver, workspaceLabel, theme) {
  await switchToLabel(driver, "main");
  await driver.executeScript("localStorage.setItem('tabulo.settings', arguments[0])", theme ? JSON.stringify({ theme }) : "{}");
  await switchToLabel(driver, workspaceLabel);
  await waitFor(`the ${theme ?? "system"} theme`, () =>
    driver.executeScript("return document.documentElement.getAttribute('data-theme') === arguments[0]", theme ?? null),
  );
  await painted(driver);
}

async function typeFilter(driver, text) {
  const input = await driver.findElement(By.css(".sb-filter input"));
  // Select-all and delete, as a user would: the page hears every change as input.
  await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
  if (text) await input.sendKeys(text);
}

// ---- PostgreSQL ----

describe("a PostgreSQL workspace", () => {
  let app;
  let home;
  let profile;
  let sessionId;

  before(async () => {
    setUpPostgres();
    home = makeHome();
    app = await startApp(home);
    await waitFor("the page to render", () => rendered(app.driver));
    profile = await saveProfile(app.driver, pgProfile(), env("TABULO_TEST_PG_PASSWORD"));
    sessionId = await openWorkspace(app.driver, profile);
  });
  after(async () => {
    await app?.stop();
  });

  it("starts on the session's schema with its tables, views and functions in the sidebar", async () => {
    const d = app.driver;
    await waitFor("the tables", async () => (await sidebarGroup(d, "tables")).length === 6);
    assert.deepEqual(await sidebarGroup(d, "tables"), ["ORDERS_ARCHIVE", "customers", "orders", "products", 'quote"d <b>table</b>', "zones"]);
    assert.deepEqual(await sidebarGroup(d, "views"), ["big_orders"]);
    // Functions start closed, with their count shown.
    assert.deepEqual(await sidebarGroup(d, "functions"), []);
    assert.equal(await q(d, "return document.querySelector('.sb-group-head[data-group=functions] .sb-count').textContent"), "1");
    // A name that looks like markup is shown as text.
    assert.equal(await q(d, "return document.querySelectorAll('.sb-item b').length"), 0);
    await waitFor("the window title", () => x.visible("Shop on PostgreSQL — Tabulo").length === 1);
    assert.match(await q(d, "return document.querySelector('.tb-crumb').textContent"), /^DEVELOPMENT\|PostgreSQL 15\.\d+ : Shop on PostgreSQL : e2e_workspace : shop$/);
    assert.equal(await q(d, "return [...document.querySelectorAll('.sb-schema option')].map(o => o.value).includes('sales')"), true);
    // The profile's colour tints the toolbar.
    const [toolbar, plain] = await toolbarColors(d);
    assert.notEqual(toolbar, plain);
  });

  it("resizes and hides the side panels, and remembers the layout", async () => {
    const d = app.driver;
    const sidebarWidth = () => q(d, "return document.querySelector('.sidebar').offsetWidth");
    const splitterX = () => q(d, "const r = document.querySelector('.splitter-x').getBoundingClientRect(); return Math.round(r.left)");
    const dragTo = async (toX) => {
      const from = await splitterX();
      await d.actions().move({ origin: "viewport", x: from, y: 300 }).press().move({ origin: "viewport", x: toX, y: 300 }).release().perform();
    };
    await dragTo(5);
    assert.equal(await sidebarWidth(), 160);
    await dragTo(1000);
    assert.equal(await sidebarWidth(), 560);
    await (await button(d, "Toggle console (Ctrl+⇧E)")).click();
    assert.equal(await q(d, "return document.querySelector('.console')"), null);
    const stored = JSON.parse(await q(d, "return localStorage.getItem('tabulo.panels')"));
    assert.equal(stored.leftW, 560);
    assert.equal(stored.bottom, false);
    await (await button(d, "Toggle console (Ctrl+⇧E)")).click();
    await dragTo(240);
    assert.equal(await sidebarWidth(), 240);
  });

  it("filters and pins items", async () => {
    const d = app.driver;
    await typeFilter(d, "ord");
    await waitFor("the filter", async () => (await sidebarGroup(d, "tables")).length === 2);
    assert.deepEqual(await sidebarGroup(d, "tables"), ["ORDERS_ARCHIVE", "orders"]);
    assert.deepEqual(await sidebarGroup(d, "views"), ["big_orders"]);
    // While filtering every group is open, the closed functions too.
    assert.deepEqual(await sidebarGroup(d, "functions"), ["order_total"]);
    await typeFilter(d, "");
    await waitFor("the whole list", async () => (await sidebarGroup(d, "tables")).length === 6);

    for (const name of ["zones", "products"]) {
      await rightClick(d, await item(d, "tables", name));
      await (await menuItem(d, "Pin to top")).click();
    }
    // Pinned tables come first, in the object list's order.
    await waitFor("the pins", async () => (await sidebarGroup(d, "tables"))[0] === "products");
    assert.deepEqual((await sidebarGroup(d, "tables")).slice(0, 2), ["products", "zones"]);
    assert.deepEqual(JSON.parse(await q(d, `return localStorage.getItem('tabulo.pins.${profile.id}.shop')`)), ["zones", "products"]);
    assert.equal(await q(d, "return document.querySelectorAll('.sb-pin').length"), 2);
    await setTheme(d, `ws-${sessionId}`, "dark");
    await saveScreenshot(d, "workspace-pg-dark.png");
    await setTheme(d, `ws-${sessionId}`, null);
  });

  it("switches schema, writing the switch to the console and listing the other schema's tables", async () => {
    const d = app.driver;
    await chooseSchema(d, "sales");
    await waitFor("the sales tables", async () => JSON.stringify(await sidebarGroup(d, "tables")) === JSON.stringify(["invoices", "payments"]));
    assert.deepEqual(await consoleLines(d), ["SET search_path TO sales;"]);
    // Pins belong to the schema they were made in.
    assert.equal(await q(d, "return document.querySelectorAll('.sb-pin').length"), 0);
    await chooseSchema(d, "shop");
    await waitFor("the shop tables", async () => (await sidebarGroup(d, "tables"))[0] === "products");
    assert.deepEqual(await consoleLines(d), ["SET search_path TO sales;", "SET search_path TO shop;"]);
  });

  it("opens table tabs: a click replaces the preview tab, Ctrl+click and double click keep tabs", async () => {
    const d = app.driver;
    await (await item(d, "tables", "customers")).click();
    await waitFor("a preview tab", async () => (await tabLabels(d)).join() === "customers");
    assert.equal(await q(d, "return document.querySelector('.tab.current').classList.contains('preview')"), true);
    await (await item(d, "tables", "orders")).click();
    await waitFor("the preview tab replaced", async () => (await tabLabels(d)).join() === "orders");
    await d.actions().keyDown(Key.CONTROL).click(await item(d, "tables", "products")).keyUp(Key.CONTROL).perform();
    await waitFor("a kept tab", async () => (await tabLabels(d)).join() === "orders,products");
    await d.actions().doubleClick(await item(d, "views", "big_orders")).perform();
    await waitFor("the view's tab", async () => (await currentTabLabel(d)) === "big_orders");
    // The first click of the double click opened the view in the preview tab, which the second one found.
    assert.deepEqual(await tabLabels(d), ["big_orders", "products"]);
    assert.match(await q(d, "return document.querySelector('.tb-crumb').textContent"), / : shop\.big_orders$/);
    // The current tab's table is highlighted in the sidebar.
    assert.deepEqual(await texts(d, ".sb-item.selected .sb-name"), ["big_orders"]);
  });

  it("goes back and forward between tabs, and closes a tab from its menu", async () => {
    const d = app.driver;
    await (await button(d, "Go back")).click();
    await waitFor("back", async () => (await currentTabLabel(d)) === "products");
    await (await button(d, "Go forward")).click();
    await waitFor("forward", async () => (await currentTabLabel(d)) === "big_orders");
    await rightClick(d, await d.findElement(By.css(".tab.current")));
    await (await menuItem(d, "Close Tab")).click();
    await waitFor("the tab closed", async () => (await tabLabels(d)).join() === "products");
    assert.equal(await currentTabLabel(d), "products");
  });

  it("acts on menu accelerators pressed as real keys: a new query saved under a name, then closed", async () => {
    const d = app.driver;
    const [win] = x.visible(workspaceTitle);
    x.press(win, "ctrl+t");
    await waitFor("a query tab", async () => (await currentTabLabel(d)) === "SQL Query");
    const area = await d.findElement(By.css(".tab-pane:not([hidden]) .cm-content"));
    await area.sendKeys("SELECT * FROM orders", Key.ESCAPE);
    // In the editor Ctrl+S is the editor's own Save.
    x.press(win, "ctrl+s");
    const name = await waitFor("the save dialog", async () => (await d.findElements(By.css(".save-name")))[0]);
    assert.equal(await q(d, "return document.querySelector('.modal-title').textContent"), "Save query");
    await name.sendKeys("Big orders", Key.ENTER);
    await waitFor("the notice", async () => (await toastText(d)) === "Saved “Big orders” — find it under Queries");
    assert.equal(await currentTabLabel(d), "Big orders");
    const saved = JSON.parse(await q(d, `return localStorage.getItem('tabulo.saved.${profile.id}')`));
    assert.deepEqual(saved.map((s) => [s.name, s.sql]), [["Big orders", "SELECT * FROM orders"]]);
    await (await d.findElement(By.xpath("//div[contains(@class,'sb-modes')]/button[text()='Queries']"))).click();
    assert.deepEqual(await texts(d, ".sb-list .sb-item .sb-name"), ["Big orders"]);
    await (await d.findElement(By.xpath("//div[contains(@class,'sb-modes')]/button[text()='Items']"))).click();
    x.press(win, "ctrl+w");
    await waitFor("the query tab closed", async () => (await tabLabels(d)).join() === "products");
  });

  it("keeps the open tabs across a restart of the application", async () => {
    const d = app.driver;
    await d.actions().keyDown(Key.CONTROL).click(await item(d, "tables", "customers")).keyUp(Key.CONTROL).perform();
    await waitFor("two tabs", async () => (await tabLabels(d)).join() === "products,customers");
    await waitFor("the stored tabs", async () =>
      (await q(d, `return localStorage.getItem('tabulo.tabs.${profile.id}')`)) ===
      JSON.stringify([
        { kind: "table", schema: "shop", table: "products" },
        { kind: "table", schema: "shop", table: "customers" },
      ]),
    );
    // Stored records that no longer apply are skipped on restore: a gone table and another schema's table.
    await q(
      d,
      `const key = 'tabulo.tabs.${profile.id}'; const list = JSON.parse(localStorage.getItem(key));
       list.push({ kind: 'table', schema: 'sales', table: 'invoices' }, { kind: 'table', schema: 'shop', table: 'gone' });
       localStorage.setItem(key, JSON.stringify(list));`,
    );
    await app.stop({ keepHome: true });

    app = await startApp(home);
    await waitFor("the page to render", () => rendered(app.driver));
    sessionId = await openWorkspace(app.driver, profile);
    await waitFor("the restored tabs", async () => (await tabLabels(app.driver)).join() === "products,customers");
    assert.equal(await currentTabLabel(app.driver), "products");
    assert.equal(await q(app.driver, "return document.querySelector('.tab.current').classList.contains('preview')"), false);
  });

  it("recovers with Reconnect after the server ended the session's connection", async () => {
    const d = app.driver;
    await waitFor("the tables", async () => (await sidebarGroup(d, "tables")).length === 6);
    const killed = psql(
      `SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '${PG_DB}' AND application_name = 'Tabulo'`,
      { db: "postgres", admin: true },
    );
    assert.ok(Number(killed) >= 1, `ended ${killed} connections`);
    // The next command of the session fails and says why.
    await (await button(d, "Refresh items")).click();
    await waitFor("the failure notice", async () => /terminat|server closed|connection/i.test((await toastText(d)) ?? ""));
    assert.equal(await q(d, "return document.querySelector('.toast').className"), "toast error");

    await (await d.findElement(By.css('button[aria-label="More"]'))).click();
    await (await menuItem(d, "Reconnect")).click();
    await waitFor("the reconnect notice", async () => (await toastText(d)) === "Reconnected");
    // The new connection works: a new table shows up on refresh.
    psql("CREATE TABLE shop.after_reconnect (id int)");
    await (await button(d, "Refresh items")).click();
    await waitFor("the new table", async () => (await sidebarGroup(d, "tables")).includes("after_reconnect"));
    // The session kept its schema over the reconnect.
    const info = await bridgeCall(d, "session_info", { sessionId });
    assert.equal(info.body.schema, "shop");
  });

  it("drops a table after confirming the exact statement, and the console shows it", async () => {
    const d = app.driver;
    await rightClick(d, await item(d, "tables", 'quote"d <b>table</b>'));
    await (await menuItem(d, "Delete...")).click();
    const statement = await waitFor("the confirmation", () => q(d, "return document.querySelector('.modal .code-box')?.textContent"));
    assert.equal(statement, 'DROP TABLE "shop"."quote""d <b>table</b>";');
    assert.equal(await q(d, "return document.querySelector('.modal-title').textContent"), 'Drop table quote"d <b>table</b>?');
    await saveScreenshot(d, "workspace-pg-drop-confirmation.png");
    const run = await d.findElement(By.xpath("//div[contains(@class,'modal')]//button[text()='Run']"));
    await run.click();
    await waitFor("the table gone", async () => !(await sidebarGroup(d, "tables")).includes('quote"d <b>table</b>'));
    assert.equal(psql(`SELECT count(*) FROM pg_tables WHERE schemaname = 'shop' AND tablename LIKE 'quote%'`), "0");
    assert.equal((await consoleLines(d)).at(-1), 'DROP TABLE "shop"."quote""d <b>table</b>";');
    assert.match(await q(d, "return document.querySelector('.console-at').textContent"), /^-- \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
  });

  it("clones a table with its rows in one transaction", async () => {
    const d = app.driver;
    await rightClick(d, await item(d, "tables", "customers"));
    await (await menuItem(d, "Clone...")).click();
    const input = await waitFor("the clone form", () => d.findElement(By.css("#clone-name")));
    assert.equal(await input.getAttribute("value"), "customers_copy");
    await d.findElement(By.xpath("//div[contains(@class,'modal')]//button[text()='Clone']")).click();
    await waitFor("the clone", async () => (await sidebarGroup(d, "tables")).includes("customers_copy"));
    assert.equal(await toastText(d), "Cloned customers → customers_copy");
    assert.equal(psql("SELECT string_agg(name, ',' ORDER BY id) FROM shop.customers_copy"), "Ada,Grace");
    assert.deepEqual((await consoleLines(d)).slice(-2), [
      'CREATE TABLE "shop"."customers_copy" (LIKE "shop"."customers" INCLUDING ALL);',
      'INSERT INTO "shop"."customers_copy" SELECT * FROM "shop"."customers";',
    ]);
  });

  it("copies a table's creation script to the clipboard", async () => {
    const d = app.driver;
    await rightClick(d, await item(d, "tables", "orders"));
    const script = await menuItem(d, "Copy Script As");
    await d.actions().move({ origin: script }).perform();
    await (await menuItem(d, "Creation")).click();
    await waitFor("the notice", async () => (await toastText(d)) === "Copied");
    // Pasting into the filter field with a real key press shows what the clipboard holds.
    await typeFilter(d, "");
    const [win] = x.visible("Shop on PostgreSQL — Tabulo");
    await d.findElement(By.css(".sb-filter input")).click();
    x.press(win, "ctrl+v");
    const pasted = await waitFor("the paste", () => q(d, "return document.querySelector('.sb-filter input').value"));
    assert.match(pasted, /CREATE TABLE/);
    assert.match(pasted, /orders/);
    await typeFilter(d, "");
  });

  it("shows the workspace in the light theme", async () => {
    const d = app.driver;
    await setTheme(d, `ws-${sessionId}`, "light");
    await saveScreenshot(d, "workspace-pg-light.png");
    await setTheme(d, `ws-${sessionId}`, null);
  });

  it("brings the connection window back with Open connection list", async () => {
    const d = app.driver;
    assert.equal(x.visible("Tabulo").length, 0);
    await (await button(d, "Open connection list")).click();
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    // Closing it again only hides it while the workspace is open.
    await switchToLabel(d, "main");
    await bridgeCall(d, "shell/window.close");
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
    await switchToLabel(d, `ws-${sessionId}`);
  });

  it("closes its own window on Close connection, and the connection window comes back", async () => {
    const d = app.driver;
    await clickClosing(d, await button(d, "Close connection"));
    await waitFor("the workspace to close", async () => (await d.getAllWindowHandles()).length === 1);
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    await switchToLabel(d, "main");
    const info = await bridgeCall(d, "session_info", { sessionId });
    assert.deepEqual(info, { status: 400, body: "connection is closed" });
  });
});

// ---- MariaDB ----

describe("a MariaDB workspace", () => {
  let app;
  let profile;

  before(async () => {
    setUpMariadb();
    app = await startApp();
    await waitFor("the page to render", () => rendered(app.driver));
    profile = await saveProfile(app.driver, myProfile(), env("TABULO_TEST_MY_PASSWORD"));
    await openWorkspace(app.driver, profile);
  });
  after(async () => app?.stop());

  it("lists the database's tables, starts in safe mode for production and switches database", async () => {
    const d = app.driver;
    await waitFor("the tables", async () => (await sidebarGroup(d, "tables")).join() === "authors,books");
    assert.deepEqual(await sidebarGroup(d, "views"), ["long_books"]);
    assert.equal(await q(d, "return document.querySelector('[title^=\"Safe mode\"]').title"), "Safe mode ON — writes need confirmation");
    assert.match(await q(d, "return document.querySelector('.tb-crumb').textContent"), /^PRODUCTION\|MySQL 10\.\d+\.\d+ : Books on MariaDB : e2e_ws_shop : e2e_ws_shop$/);
    assert.equal(await q(d, "return document.querySelector('.sb-schema').title"), "Database");
    const [toolbar, plain] = await toolbarColors(d);
    assert.equal(toolbar, plain);
    await saveScreenshot(d, "workspace-mariadb.png");

    await chooseSchema(d, MY_DBS[1]);
    await waitFor("the other database", async () => (await sidebarGroup(d, "tables")).join() === "receipts");
    assert.deepEqual(await consoleLines(d), [`USE ${MY_DBS[1]};`]);
  });

  it("asks before truncating in safe mode and runs the statement quoted for MySQL", async () => {
    const d = app.driver;
    mariadb(`INSERT INTO ${MY_DBS[1]}.receipts VALUES (1), (2)`);
    await rightClick(d, await item(d, "tables", "receipts"));
    await (await menuItem(d, "Truncate...")).click();
    const statement = await waitFor("the confirmation", () => q(d, "return document.querySelector('.modal .code-box')?.textContent"));
    assert.equal(statement, `TRUNCATE TABLE \`${MY_DBS[1]}\`.\`receipts\`;`);
    await d.findElement(By.xpath("//div[contains(@class,'modal')]//button[text()='Run']")).click();
    await waitFor("the notice", async () => (await toastText(d)) === "Done");
    assert.equal(mariadb(`SELECT count(*) FROM ${MY_DBS[1]}.receipts`), "0");
  });

  it("keeps views out of truncate and clone", async () => {
    const d = app.driver;
    await chooseSchema(d, MY_DBS[0]);
    await waitFor("the views", async () => (await sidebarGroup(d, "views")).join() === "long_books");
    await rightClick(d, await item(d, "views", "long_books"));
    for (const label of ["Truncate...", "Clone..."]) {
      assert.equal(await (await menuItem(d, label)).getAttribute("aria-disabled"), "true");
    }
    await d.actions().sendKeys(Key.ESCAPE).perform();
  });
});

// ---- start-up failure ----

describe("a workspace whose session is gone", () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitFor("the page to render", () => rendered(app.driver));
  });
  after(async () => app?.stop());

  it("shows the error and a Close button that closes the window", async () => {
    const d = app.driver;
    await bridgeCall(d, "open_workspace", { sessionId: "no-such-session", title: "Gone" });
    await switchToLabel(d, "ws-no-such-session");
    const text = await waitFor("the failure", () => q(d, "return document.querySelector('.ws-failure-text')?.textContent"));
    assert.equal(text, "connection is closed");
    await clickClosing(d, await d.findElement(By.xpath("//button[text()='Close']")));
    await waitFor("the window to close", async () => (await d.getAllWindowHandles()).length === 1);
  });
});
