// End-to-end: the connection window (window "main") in the real application: the list of saved profiles,
// the connection editor, groups, the settings dialog and their storage.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { bridgeCall, makeHome, painted, rendered, saveScreenshot, startApp, waitFor, x } from "./harness.mjs";
const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);
const button = (d, text) => d.findElement(byText("button", text));
const dialogTitle = (d) => d.executeScript("return [...document.querySelectorAll('.modal')].map(m => m.getAttribute('aria-label')).at(-1) ?? null");
const rows = (d) =>
  d.executeScript(
    "return [...document.querySelectorAll('.conn-row')].map(r => [r.querySelector('.conn-name').textContent, r.querySelector('.conn-sub').textContent])",
  );
const rowNamed = (d, name) => d.findElement(By.xpath(`//div[contains(@class,'conn-row')][.//span[@class='conn-title' and .=${JSON.stringify(name)}]]`));

async function typeInto(d, css, text) {
  const el = await d.findElement(By.css(css));
  await el.clear();
  if (text !== "") await el.sendKeys(text);
  return el;
}

// WebDriver's own context click leaves the keyboard unable to type capitals afterwards in this driver, so
// the right click is a real one.
async function contextClick(d, el) {
  await x.pointAt(d, x.visible("Tabulo")[0], el, 3);
  await waitFor("the context menu", () => d.executeScript("return !!document.querySelector('.ctx-menu')"));
}

// Menu items appear a moment after the real pointer reaches their parent item.
async function menuItem(d, label) {
  const path = By.xpath(`//div[@role='menuitem'][.//span[@class='ctx-label' and .=${JSON.stringify(label)}]]`);
  return waitFor(`the menu item ${label}`, async () => (await d.findElements(path))[0]);
}

async function hover(d, el) {
  await x.pointAt(d, x.visible("Tabulo")[0], el);
}

describe("the connection list and editor", () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitFor("the page to render", () => rendered(app.driver));
  });
  after(async () => app?.stop());
  // The last state of every step, for looking at after a failure.
  afterEach(async (t) => saveScreenshot(app.driver, `step-${t.name.slice(0, 40).replace(/[^a-z0-9]+/gi, "-")}.png`).catch(() => {}));

  it("starts empty, offering to create a connection", async () => {
    const d = app.driver;
    await waitFor("the empty list", () => d.executeScript("return document.querySelector('.conn-list .empty')?.textContent.includes('No connections yet')"));
    assert.equal(await d.executeScript("return document.querySelector('.welcome h1').textContent"), "Tabulo");
    assert.equal(await d.executeScript("return document.documentElement.hasAttribute('data-theme')"), false);
    await saveScreenshot(d, "connections-empty.png");
  });

  it("creates a profile through the driver picker and the editor, and lists it", async () => {
    const d = app.driver;
    await button(d, "Create connection").click();
    await waitFor("the driver picker", async () => (await d.findElements(By.css(".driver-picker"))).length === 1);
    assert.equal(await d.executeScript("return document.querySelector('.driver-cell.selected').textContent"), "PgPostgreSQL");
    await saveScreenshot(d, "driver-picker.png");
    // Search narrows the drivers; Enter picks the first one shown.
    const search = await d.findElement(By.css(".driver-picker input"));
    await search.sendKeys("my");
    assert.deepEqual(await d.executeScript("return [...document.querySelectorAll('.driver-cell')].map(c => c.textContent)"), ["MsMySQL"]);
    await search.sendKeys(Key.ENTER);
    await waitFor("the MySQL editor", async () => (await dialogTitle(d)) === "MySQL Connection");
    assert.equal(await d.findElement(By.id("cf-port")).getAttribute("placeholder"), "3306");
    await button(d, "Cancel").click();

    await d.findElement(By.css("button[title='New connection']")).click();
    await button(d, "Create").click();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    // The name field has the focus; the port keeps only digits.
    assert.equal(await d.executeScript("return document.activeElement.id"), "cf-name");
    await typeInto(d, "#cf-port", "54x32");
    assert.equal(await d.findElement(By.id("cf-port")).getAttribute("value"), "5432");
    await typeInto(d, "#cf-name", "Shop <b>PG</b>");
    await typeInto(d, "#cf-user", "shop_user");
    await typeInto(d, "#cf-password", "secret");
    await typeInto(d, "#cf-database", "shop");
    await d.findElement(By.css(".swatch[title='#2e8b46']")).click();
    await d.findElement(By.css("select[aria-label='Tag']")).sendKeys("production");
    await saveScreenshot(d, "editor.png");
    await button(d, "Save").click();
    await waitFor("the editor to close", async () => (await dialogTitle(d)) === null);
    await waitFor("the profile to be listed", async () => (await rows(d)).length === 1);
    // Shown as text, never as markup.
    assert.deepEqual(await rows(d), [["Shop <b>PG</b>(production)", "127.0.0.1:5432 : shop"]]);
    assert.equal(await d.executeScript("return document.querySelectorAll('.conn-row b').length"), 0);
    assert.equal(await d.executeScript("return document.querySelector('.conn-row').classList.contains('selected')"), true);
    assert.equal(await d.executeScript("return getComputedStyle(document.querySelector('.conn-bar')).backgroundColor"), "rgb(46, 139, 70)");

    // The core holds it, the password went to the keyring and not into the page's storage.
    const listed = (await bridgeCall(d, "list_connections")).body;
    assert.equal(listed.length, 1);
    assert.deepEqual(
      [listed[0].name, listed[0].user, listed[0].database, listed[0].color, listed[0].tag],
      ["Shop <b>PG</b>", "shop_user", "shop", "#2e8b46", "production"],
    );
    assert.deepEqual((await bridgeCall(d, "has_saved_password", { id: listed[0].id })).body, true);
    assert.equal(await d.executeScript("return JSON.stringify(Object.entries(localStorage)).includes('secret')"), false);
  });

  it("edits a saved profile without touching its stored password", async () => {
    const d = app.driver;
    await contextClick(d, await rowNamed(d, "Shop <b>PG</b>"));
    await (await menuItem(d, "Edit...")).click();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    assert.equal(await d.findElement(By.id("cf-password")).getAttribute("placeholder"), "saved in keychain");
    await typeInto(d, "#cf-name", "Shop");
    // Enter in a field connects, which saves first; without sessions the connect fails and says so.
    await button(d, "Save").click();
    await waitFor("the rename", async () => (await rows(d))[0]?.[0] === "Shop(production)");
    const [p] = (await bridgeCall(d, "list_connections")).body;
    assert.deepEqual((await bridgeCall(d, "has_saved_password", { id: p.id })).body, true);
  });

  it("imports a profile from a URL", async () => {
    const d = app.driver;
    await d.findElement(By.css("button[title='New connection']")).click();
    await button(d, "Import from URL").click();
    await waitFor("the import dialog", async () => (await dialogTitle(d)) === "Import connection from URL");
    const importButton = await button(d, "Import");
    const field = await d.findElement(By.css("input[aria-label='Connection URL']"));
    await field.sendKeys("https://example.com/db");
    assert.equal(await importButton.isEnabled(), false);
    await saveScreenshot(d, "url-import.png");
    await field.clear();
    await field.sendKeys("mariadb://app%40ops:p%3Aw@db.internal:3307/orders?ssl-mode=REQUIRED", Key.ENTER);
    await waitFor("the editor", async () => (await dialogTitle(d)) === "MySQL Connection");
    const value = (id) => d.findElement(By.id(id)).getAttribute("value");
    assert.deepEqual(
      [await value("cf-name"), await value("cf-host"), await value("cf-port"), await value("cf-user"), await value("cf-database"), await value("cf-password"), await value("cf-ssl")],
      ["orders", "db.internal", "3307", "app@ops", "orders", "p:w", "require"],
    );
    await d.findElement(By.css("select[aria-label='Password storage']")).sendKeys("Ask every time");
    assert.equal(await d.findElement(By.id("cf-password")).isEnabled(), false);
    assert.equal(await d.findElement(By.id("cf-password")).getAttribute("placeholder"), "asked on connect");
    await button(d, "Save").click();
    await waitFor("two profiles", async () => (await rows(d)).length === 2);
    const orders = (await bridgeCall(d, "list_connections")).body.find((p) => p.name === "orders");
    assert.equal(orders.passwordMode, "ask");
    assert.deepEqual((await bridgeCall(d, "has_saved_password", { id: orders.id })).body, false);
  });

  it("keeps SSH settings when the tunnel is switched off, and drops an unused key path", async () => {
    const d = app.driver;
    await contextClick(d, await rowNamed(d, "orders"));
    await (await menuItem(d, "Edit...")).click();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "MySQL Connection");
    await button(d, "Over SSH").click();
    await typeInto(d, "#cf-ssh-host", "bastion.internal");
    await typeInto(d, "#cf-ssh-user", "deploy");
    assert.equal(await d.findElements(By.id("cf-ssh-key")).then((l) => l.length), 0);
    await d.findElement(By.xpath("//label[contains(.,'Use SSH key')]/input")).click();
    await typeInto(d, "#cf-ssh-key", "~/.ssh/id_ed25519");
    await d.findElement(By.xpath("//label[contains(.,'Use SSH key')]/input")).click();
    await saveScreenshot(d, "editor-ssh.png");
    await button(d, "Over SSH").click();
    assert.equal(await d.findElements(By.id("cf-ssh-host")).then((l) => l.length), 0);
    await button(d, "Save").click();
    await waitFor("the editor to close", async () => (await dialogTitle(d)) === null);
    const orders = (await bridgeCall(d, "list_connections")).body.find((p) => p.name === "orders");
    assert.deepEqual(orders.ssh, { enabled: false, host: "bastion.internal", port: 22, user: "deploy", keyPath: null, hostKey: null });
    // Sorted by name with the page's locale-aware comparison (the test display runs in the C locale).
    const byName = await d.executeScript("return ['Shop', 'orders'].sort((a, b) => a.localeCompare(b))");
    const expected = { orders: ["orders(local)", "db.internal:3307 : orders"], Shop: ["Shop(production)", "127.0.0.1:5432 : shop"] };
    assert.deepEqual(await rows(d), byName.map((n) => expected[n]));
  });

  it("duplicates, groups, folds, searches, copies and deletes through the menus and keys", async () => {
    const d = app.driver;
    await contextClick(d, await rowNamed(d, "Shop"));
    await (await menuItem(d, "Duplicate")).click();
    await waitFor("the copy", async () => (await rows(d)).length === 3);
    assert.equal(await d.executeScript("return document.querySelector('.conn-row.selected .conn-title').textContent"), "Shop copy");

    // A new group from a row's menu; then the row moves into it.
    await contextClick(d, await rowNamed(d, "Shop copy"));
    await hover(d, await menuItem(d, "Move to group"));
    await (await menuItem(d, "New group...")).click();
    await waitFor("the group dialog", async () => (await dialogTitle(d)) === "New group");
    await d.findElement(By.css("input[aria-label='Group name']")).sendKeys("  Archive  ", Key.ENTER);
    await waitFor("the empty group", () => d.executeScript("return document.querySelector('.group-head')?.textContent === 'Archive0'"));
    // The Enter that created the group was not taken by the list as well (it would connect the selected row).
    await painted(d);
    assert.equal(await dialogTitle(d), null);
    await contextClick(d, await rowNamed(d, "Shop copy"));
    await hover(d, await menuItem(d, "Move to group"));
    assert.equal(await (await menuItem(d, "No group")).getAttribute("aria-disabled"), "true");
    await (await menuItem(d, "Archive")).click();
    await waitFor("the move", () => d.executeScript("return document.querySelector('.group-head')?.textContent === 'Archive1'"));
    await saveScreenshot(d, "connections-grouped.png");

    // Arrow keys walk the list; a folded group drops out of that order.
    await d.findElement(By.css(".conn-list")).click();
    await d.actions().sendKeys(Key.ARROW_UP, Key.ARROW_UP, Key.ARROW_UP).perform();
    const selectedName = () => d.executeScript("return document.querySelector('.conn-row.selected .conn-title')?.textContent ?? null");
    const [first] = await d.executeScript("return ['Shop', 'orders'].sort((a, b) => a.localeCompare(b))");
    assert.equal(await selectedName(), first);
    await d.actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN).perform();
    assert.equal(await selectedName(), "Shop copy");
    await d.findElement(By.css(".group-head")).click();
    assert.equal(await d.executeScript("return document.querySelectorAll('.conn-row').length"), 2);
    await d.actions().sendKeys(Key.ARROW_UP).perform();
    assert.equal(await selectedName(), first); // the selected row was folded away
    assert.equal(await d.executeScript("return localStorage.getItem('tabulo.groups.collapsed')"), '["Archive"]');
    await d.findElement(By.css(".group-head")).click();

    // Search: name, host, database and tag; groups without a match disappear.
    const searchField = await d.findElement(By.css("input[aria-label='Search for connection']"));
    await searchField.sendKeys("PRODUCTION");
    assert.deepEqual((await rows(d)).map((r) => r[0]), ["Shop(production)", "Shop copy(production)"]);
    await searchField.clear();
    await searchField.sendKeys("db.internal");
    assert.deepEqual((await rows(d)).map((r) => r[0]), ["orders(local)"]);
    assert.equal(await d.executeScript("return document.querySelectorAll('.group-head').length"), 0);
    await searchField.clear();
    await searchField.sendKeys("x");
    await searchField.sendKeys(Key.BACK_SPACE);

    // Copy as URL: the core puts it on the clipboard; an "ask" profile has no "With password".
    await contextClick(d, await rowNamed(d, "orders"));
    await hover(d, await menuItem(d, "Copy as URL"));
    assert.equal(await (await menuItem(d, "With password")).getAttribute("aria-disabled"), "true");
    await (await menuItem(d, "Without password")).click();
    await waitFor("the notice", () => d.executeScript("return document.querySelector('.toast')?.textContent === 'Connection URL copied'"));

    // Rename the group, then delete it: its profile stays, ungrouped.
    await contextClick(d, await d.findElement(By.css(".group-head")));
    await (await menuItem(d, "Rename group...")).click();
    await waitFor("the rename dialog", async () => (await dialogTitle(d)) === "Rename group");
    await typeInto(d, "input[aria-label='Group name']", "Old shops");
    await button(d, "Rename").click();
    await waitFor("the renamed group", () => d.executeScript("return document.querySelector('.group-head')?.textContent === 'Old shops1'"));
    assert.equal(await d.executeScript("return localStorage.getItem('tabulo.groups')"), '["Old shops"]');
    await contextClick(d, await d.findElement(By.css(".group-head")));
    await (await menuItem(d, "Delete group (keeps connections)")).click();
    await waitFor("the group to go", () => d.executeScript("return document.querySelectorAll('.group-head').length === 0"));
    assert.equal((await rows(d)).length, 3);

    // Ctrl+Delete on the selected row asks first; Delete (focused) removes it.
    await (await rowNamed(d, "Shop copy")).click();
    await d.actions().keyDown(Key.CONTROL).sendKeys(Key.DELETE).keyUp(Key.CONTROL).perform();
    await waitFor("the confirmation", async () => (await dialogTitle(d)) === "Delete connection?");
    assert.equal(
      await d.executeScript("return document.querySelector('.centered-text').textContent"),
      "“Shop copy” and its saved password will be removed. Your database is not touched.",
    );
    assert.equal(await d.executeScript("return document.activeElement.textContent"), "Delete");
    await d.actions().sendKeys(Key.ENTER).perform();
    await waitFor("the deletion", async () => (await rows(d)).length === 2);
  });

  it("opens Settings and the driver picker from anywhere with Ctrl+, and Ctrl+N", async () => {
    const d = app.driver;
    const [main] = x.visible("Tabulo");
    x.press(main, "ctrl+comma");
    await waitFor("the settings", async () => (await dialogTitle(d)) === "Settings");
    x.press(main, "ctrl+n");
    await waitFor("the driver picker", async () => (await d.findElements(By.css(".driver-picker"))).length === 1);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("no dialog", async () => (await dialogTitle(d)) === null && (await d.findElements(By.css(".modal"))).length === 0);
  });

  it("changes settings at once, and Restore Defaults puts them back", async () => {
    const d = app.driver;
    await d.findElement(By.css("button[aria-label='Settings']")).click();
    await waitFor("the settings", async () => (await dialogTitle(d)) === "Settings");
    assert.deepEqual(await d.executeScript("return [...document.querySelectorAll('[role=tab]')].map(t => t.textContent)"), [
      "General",
      "SQL Editor",
      "Table Data",
      "Backup tools",
      "AI",
    ]);
    await d.findElement(By.xpath("//span[.='Theme']/following-sibling::div/select")).sendKeys("Dark");
    assert.equal(await d.executeScript("return document.documentElement.getAttribute('data-theme')"), "dark");
    await button(d, "Table Data").click();
    const size = await d.findElement(By.css(".settings-number"));
    await size.clear();
    assert.equal(await d.executeScript("return document.documentElement.style.getPropertyValue('--grid-font-size')"), "12px");
    await size.sendKeys("14.5");
    assert.equal(await d.executeScript("return document.documentElement.style.getPropertyValue('--grid-font-size')"), "14.5px");
    await d.findElement(By.xpath("//label[contains(.,'Alternating row background colors')]/input")).click();
    assert.equal(await d.executeScript("return document.documentElement.classList.contains('no-stripes')"), true);
    await saveScreenshot(d, "settings-dark.png");
    await button(d, "Backup tools").click();
    await d.findElement(By.css("input[aria-label='Tools folder']")).sendKeys("/opt/pg/bin");
    const stored = () => d.executeScript("return JSON.parse(localStorage.getItem('tabulo.settings'))");
    assert.deepEqual(
      (({ theme, gridFontSize, alternatingRows, toolsDir }) => ({ theme, gridFontSize, alternatingRows, toolsDir }))(await stored()),
      { theme: "dark", gridFontSize: 14.5, alternatingRows: false, toolsDir: "/opt/pg/bin" },
    );
    assert.equal(Object.keys(await stored()).length, 19);
    await button(d, "Restore Defaults").click();
    assert.equal((await stored()).toolsDir, "");
    assert.equal(await d.executeScript("return document.documentElement.hasAttribute('data-theme')"), false);
    await button(d, "Done").click();
  });

  it("looks right in both themes", async () => {
    const d = app.driver;
    for (const theme of ["light", "dark"]) {
      await d.executeScript(`localStorage.setItem('tabulo.settings', JSON.stringify({ theme: '${theme}' }))`);
      // The store follows writes of other windows only; a reload reads it like a restart.
      await d.navigate().refresh();
      await waitFor("the list", async () => (await rows(d)).length === 2);
      await (await rowNamed(d, "Shop")).click();
      await saveScreenshot(d, `connections-${theme}.png`);
    }
    assert.equal(await d.executeScript("return getComputedStyle(document.body).backgroundColor"), "rgb(30, 30, 30)");
  });
});

describe("the connection window's storage", () => {
  it("keeps folds and settings across a restart", async () => {
    const home = makeHome();
    const first = await startApp(home);
    try {
      const d = first.driver;
      await waitFor("the page to render", () => rendered(d));
      await bridgeCall(d, "save_connection", {
        config: {
          id: "", name: "kept", driver: "postgres", host: "h", port: 0, user: "", database: "", sslMode: "prefer",
          passwordMode: "ask", color: "", tag: "local", group: "Team", bootstrap: "", ssh: null,
        },
        password: null,
      });
      await d.navigate().refresh();
      await waitFor("the group", () => d.executeScript("return document.querySelector('.group-head')?.textContent === 'Team1'"));
      await d.findElement(By.css(".group-head")).click();
      await d.findElement(By.css("button[aria-label='Settings']")).click();
      await d.findElement(By.xpath("//span[.='Theme']/following-sibling::div/select")).sendKeys("Light");
      await painted(d);
    } finally {
      await first.stop({ keepHome: true });
    }
    const second = await startApp(home);
    try {
      const d = second.driver;
      await waitFor("the group", () => d.executeScript("return document.querySelector('.group-head')?.textContent === 'Team1'"));
      assert.equal(await d.executeScript("return document.querySelectorAll('.conn-row').length"), 0);
      assert.equal(await d.executeScript("return document.documentElement.getAttribute('data-theme')"), "light");
    } finally {
      await second.stop();
    }
  });
});

// Connecting needs the test servers (scripts/test-servers.sh): PostgreSQL and MariaDB with TLS on.
const env = process.env;
const servers = env.TABULO_TEST_PG_PORT && env.TABULO_TEST_MY_PORT;

describe("connecting to the test servers", { skip: servers ? false : "no test servers (TABULO_TEST_PG_PORT, TABULO_TEST_MY_PORT)" }, () => {
  let app;
  let mainHandle;
  before(async () => {
    app = await startApp();
    await waitFor("the page to render", () => rendered(app.driver));
    mainHandle = await app.driver.getWindowHandle();
  });
  after(async () => app?.stop());
  afterEach(async (t) => saveScreenshot(app.driver, `step-${t.name.slice(0, 40).replace(/[^a-z0-9]+/gi, "-")}.png`).catch(() => {}));

  const statusText = (d) => d.executeScript("return document.querySelector('.cf-status')?.textContent ?? null");
  const workspaceHandle = async (d) => {
    for (const h of await d.getAllWindowHandles()) if (h !== mainHandle) return h;
    return null;
  };

  it("creates a PostgreSQL profile in the editor, tests it, saves it and lists it", async () => {
    const d = app.driver;
    await button(d, "Create connection").click();
    await button(d, "Create").click();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    await typeInto(d, "#cf-name", "Warehouse");
    await typeInto(d, "#cf-port", env.TABULO_TEST_PG_PORT);
    await typeInto(d, "#cf-user", env.TABULO_TEST_PG_USER);
    await typeInto(d, "#cf-password", env.TABULO_TEST_PG_PASSWORD);
    await typeInto(d, "#cf-database", env.TABULO_TEST_PG_DB);
    await button(d, "Test").click();
    await waitFor("the test's answer", async () => (await statusText(d))?.startsWith("Connection is OK"));
    assert.match(await statusText(d), /^Connection is OK — PostgreSQL 15\.\d+$/);
    assert.equal(await d.executeScript("return document.querySelector('.cf-status').className"), "cf-status status-ok");
    await saveScreenshot(d, "editor-tested.png");
    // A test stores nothing.
    assert.deepEqual((await bridgeCall(d, "list_connections")).body, []);
    await button(d, "Save").click();
    await waitFor("the profile to be listed", async () => (await rows(d)).length === 1);
    assert.deepEqual(await rows(d), [["Warehouse(local)", `127.0.0.1:${env.TABULO_TEST_PG_PORT} : ${env.TABULO_TEST_PG_DB}`]]);
  });

  it("tests a stored-password profile without retyping it; a wrong password shows the server's error", async () => {
    const d = app.driver;
    await contextClick(d, await rowNamed(d, "Warehouse"));
    await (await menuItem(d, "Edit...")).click();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    await button(d, "Test").click();
    await waitFor("the test's answer", async () => (await statusText(d))?.startsWith("Connection is OK"));
    await typeInto(d, "#cf-password", "not-the-password");
    await button(d, "Test").click();
    await waitFor("the failure", async () => (await statusText(d))?.includes("password authentication failed"));
    assert.match(await statusText(d), /password authentication failed for user "tabulo_test"/);
    assert.equal(await d.executeScript("return document.querySelector('.cf-status').className"), "cf-status status-error");
    await button(d, "Cancel").click();
  });

  // Where the status line is drawn: inside the window and every scrolled box around it, or what hides it.
  const statusPlace = (d) =>
    d.executeScript(`
      const el = document.querySelector('.cf-status');
      const r = el.getBoundingClientRect();
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (!/auto|scroll|hidden/.test(getComputedStyle(a).overflowY)) continue;
        const b = a.getBoundingClientRect();
        if (r.top < b.top || r.bottom > b.bottom) return 'hidden by ' + a.className;
      }
      return r.top >= 0 && r.bottom <= window.innerHeight ? 'visible' : 'outside the window';
    `);

  it("shows Test's result without scrolling with the SSH section open, on success and on failure", async () => {
    const d = app.driver;
    // The real pointer leaves the row between two right clicks on it (a move to where it is would wait).
    const edit = async () => {
      await hover(d, await d.findElement(By.css("button[title='New connection']")));
      await contextClick(d, await rowNamed(d, "Warehouse"));
      await (await menuItem(d, "Edit...")).click();
    };
    // The profile goes over the test SSH server.
    await edit();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    await button(d, "Over SSH").click();
    // The dialog's body scrolls: each field is brought into its visible part first.
    const fill = async (id, text) => {
      await d.executeScript("document.getElementById(arguments[0]).scrollIntoView({ block: 'center' })", id);
      await typeInto(d, `#${id}`, text);
    };
    await fill("cf-ssh-host", env.TABULO_TEST_SSH_HOST);
    await fill("cf-ssh-port", env.TABULO_TEST_SSH_PORT);
    await fill("cf-ssh-user", env.TABULO_TEST_SSH_USER);
    await fill("cf-ssh-password", env.TABULO_TEST_SSH_PASSWORD);
    await button(d, "Save").click();
    await waitFor("the editor to close", async () => (await dialogTitle(d)) === null);

    // Opened again at the window's size, the editor shows the SSH section, and Test is pressed at once.
    await edit();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    assert.equal((await d.findElements(By.id("cf-ssh-host"))).length, 1);
    assert.deepEqual(await d.executeScript("return [window.innerWidth, window.innerHeight]"), [720, 480]);
    await button(d, "Test").click();
    await waitFor("the test's answer", async () => (await statusText(d))?.startsWith("Connection is OK"));
    assert.match(await statusText(d), /^Connection is OK — PostgreSQL 15\.\d+ \(over SSH\)$/);
    assert.equal(await statusPlace(d), "visible");
    await saveScreenshot(d, "editor-ssh-tested.png");

    await typeInto(d, "#cf-password", "not-the-password");
    await button(d, "Test").click();
    await waitFor("the failure", async () => (await statusText(d))?.includes("password authentication failed"));
    assert.equal(await d.executeScript("return document.querySelector('.cf-status').className"), "cf-status status-error");
    assert.equal(await statusPlace(d), "visible");
    await saveScreenshot(d, "editor-ssh-test-failed.png");
    await button(d, "Cancel").click();

    // Back to a direct connection for the steps below.
    await edit();
    await waitFor("the editor", async () => (await dialogTitle(d)) === "PostgreSQL Connection");
    await button(d, "Over SSH").click();
    await button(d, "Save").click();
    await waitFor("the editor to close", async () => (await dialogTitle(d)) === null);
  });

  it("imports a MariaDB profile from a URL with an asked password; Test asks for it", async () => {
    const d = app.driver;
    await d.findElement(By.css("button[title='New connection']")).click();
    await button(d, "Import from URL").click();
    await d
      .findElement(By.css("input[aria-label='Connection URL']"))
      .sendKeys(`mariadb://${env.TABULO_TEST_MY_USER}@127.0.0.1:${env.TABULO_TEST_MY_PORT}/${env.TABULO_TEST_MY_DB}?ssl-mode=REQUIRED`, Key.ENTER);
    await waitFor("the editor", async () => (await dialogTitle(d)) === "MySQL Connection");
    assert.equal(await d.findElement(By.id("cf-ssl")).getAttribute("value"), "require");
    await typeInto(d, "#cf-name", "Orders DB");
    await d.findElement(By.css("select[aria-label='Password storage']")).sendKeys("Ask every time");
    await button(d, "Test").click();
    await waitFor("the password prompt", async () => (await dialogTitle(d)) === `Password for ${env.TABULO_TEST_MY_USER}@Orders DB`);
    await d.actions().sendKeys(env.TABULO_TEST_MY_PASSWORD, Key.ENTER).perform();
    await waitFor("the test's answer", async () => (await statusText(d))?.startsWith("Connection is OK"));
    assert.match(await statusText(d), /^Connection is OK — MySQL 10\.11\.\d+-MariaDB/);
    await button(d, "Save").click();
    await waitFor("two profiles", async () => (await rows(d)).length === 2);
  });

  it("a wrong password in the prompt shows the server's error text", async () => {
    const d = app.driver;
    await (await rowNamed(d, "Orders DB")).click();
    await d.actions().sendKeys(Key.ENTER).perform();
    await waitFor("the password prompt", async () => (await dialogTitle(d))?.startsWith("Password for"));
    await d.actions().sendKeys("wrong-password", Key.ENTER).perform();
    await waitFor("the failure", async () => (await dialogTitle(d)) === "Could not connect");
    const message = await d.executeScript("return document.querySelector('.connect-error').textContent");
    assert.match(message, /^ERROR 1045 \(28000\): Access denied for user 'tabulo_test'@/);
    await saveScreenshot(d, "connect-failure.png");
    assert.equal(await d.executeScript("return document.activeElement.textContent"), "OK");
    await d.actions().sendKeys(Key.ENTER).perform();
    await waitFor("the dialog to close", async () => (await dialogTitle(d)) === null);
    assert.equal(x.visible("Tabulo").length, 1);
  });

  it("connects through the prompt: the workspace opens and the connection window hides", async () => {
    const d = app.driver;
    await contextClick(d, await rowNamed(d, "Orders DB"));
    await (await menuItem(d, "Connect")).click();
    await waitFor("the password prompt", async () => (await dialogTitle(d))?.startsWith("Password for"));
    await d.actions().sendKeys(env.TABULO_TEST_MY_PASSWORD, Key.ENTER).perform();
    await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === 2);
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
    // The workspace titles its window once it has read its session.
    await waitFor("the workspace's session", () => x.visible("Orders DB — Tabulo").length === 1);
    await d.switchTo().window(await workspaceHandle(d));
    // The password typed at the prompt was kept nowhere by the page.
    assert.equal(await d.executeScript("return JSON.stringify(Object.entries(localStorage)).includes(arguments[0])", env.TABULO_TEST_MY_PASSWORD), false);
  });

  it("settings changed in the connection window apply in the workspace at once", async () => {
    const d = app.driver;
    const [ws] = x.visible("Orders DB — Tabulo");
    x.press(ws, "ctrl+shift+n"); // Connections: shows "main" beside the workspace
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    await d.switchTo().window(mainHandle);
    await d.findElement(By.css("button[aria-label='Settings']")).click();
    await d.findElement(By.xpath("//span[.='Theme']/following-sibling::div/select")).sendKeys("Dark");
    await button(d, "Table Data").click();
    const size = await d.findElement(By.css(".settings-number"));
    await size.clear();
    await size.sendKeys("16");
    await button(d, "Done").click();
    await d.switchTo().window(await workspaceHandle(d));
    assert.deepEqual(
      await d.executeScript("const r = document.documentElement; return [r.getAttribute('data-theme'), r.style.getPropertyValue('--grid-font-size')]"),
      ["dark", "16px"],
    );
    await saveScreenshot(d, "workspace-dark.png");
  });

  it("the workspace opens the same settings dialog, and its changes reach the connection window", async () => {
    const d = app.driver;
    x.press(x.visible("Orders DB — Tabulo")[0], "ctrl+comma");
    await waitFor("the settings", async () => (await dialogTitle(d)) === "Settings");
    await d.findElement(By.xpath("//span[.='Theme']/following-sibling::div/select")).sendKeys("Light");
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor("the dialog to close", async () => (await dialogTitle(d)) === null);
    await d.switchTo().window(mainHandle);
    assert.equal(await d.executeScript("return document.documentElement.getAttribute('data-theme')"), "light");
  });

  it("closing the workspace brings the connection window back", async () => {
    const d = app.driver;
    await d.switchTo().window(mainHandle);
    await bridgeCall(d, "shell/window.close"); // hide "main" again: only hidden while a workspace is open
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
    await d.switchTo().window(await workspaceHandle(d));
    // The window goes away under the click, so the click runs once the script has returned.
    await d.executeScript("setTimeout(() => document.querySelector('button[title=\"Close connection\"]').click(), 100)");
    await waitFor("the workspace to close", async () => (await d.getAllWindowHandles()).length === 1);
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    await d.switchTo().window(mainHandle);
    assert.deepEqual((await rows(d)).map((r) => r[0]).sort(), ["Orders DB(local)", "Warehouse(local)"]);
  });
});
