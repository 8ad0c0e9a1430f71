// End-to-end: the real application (test executable) in real WebKitGTK windows under Xvfb.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { execFileSync } from "node:child_process";
import { appBinary, bridgeCall, makeHome, painted, rendered, saveScreenshot, startApp, switchToLabel, waitFor, x } from "./harness.mjs";

// Whether a process of this checkout's test executable is still running.
function running(binary) {
  try {
    execFileSync("pgrep", ["-f", "^" + binary], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const WORKSPACE_TITLE = "E2E Workspace";

// Records every event the core delivers to this window's page, next to the page's own handling.
async function recordEvents(driver) {
  await driver.executeScript(`
    if (!window.__seen) {
      window.__seen = [];
      const deliver = window.__tabuloShellEvent;
      window.__tabuloShellEvent = (event, payload) => { window.__seen.push([event, JSON.parse(payload)]); deliver(event, payload); };
    }`);
}
const menuEvents = (driver) =>
  driver.executeScript("return (window.__seen || []).filter(e => e[0] === 'menu').map(e => e[1])");

describe("the connection window", () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitFor("the page to render", () => rendered(app.driver));
  });
  after(async () => app?.stop());

  it("boots and shows its page at 720 x 480", async () => {
    const d = app.driver;
    assert.equal(await d.getTitle(), "Tabulo");
    assert.equal(await d.executeScript("return document.querySelector('.welcome h1').textContent"), "Tabulo");
    assert.deepEqual(await d.executeScript("return [innerWidth, innerHeight, location.href]"), [
      720,
      480,
      "tabulo://localhost/index.html",
    ]);
    assert.equal(x.visible("Tabulo").length, 1);
    await saveScreenshot(d, "main.png");
  });

  it("shows the application menu on its menu bar", async () => {
    const [main] = x.visible("Tabulo");
    // F10 opens the first menu; three steps right is "View", whose accelerators include Shift and ".".
    x.keys(main, "F10", "Right", "Right", "Right");
    await new Promise((r) => setTimeout(r, 500));
    x.screenshot("screen-main-view-menu.png");
    x.keys(main, "Escape", "Escape");
  });

  it("answers commands through the real bridge", async () => {
    const d = app.driver;
    assert.deepEqual(await bridgeCall(d, "no_such_command"), { status: 400, body: "Command no_such_command not found" });
    assert.deepEqual(await bridgeCall(d, "Show_welcome"), { status: 400, body: "Command Show_welcome not found" });
    assert.deepEqual(await bridgeCall(d, "show_welcome"), { status: 200, body: null });
    assert.deepEqual(await bridgeCall(d, "open_workspace", { sessionId: "x" }), {
      status: 400,
      body: "invalid args `title` for command `open_workspace`: command open_workspace missing required key title",
    });
  });

  it("carries concurrent, large and malformed calls", async () => {
    const d = app.driver;
    const replies = await d.executeAsyncScript(`
      const done = arguments[0];
      const call = (p, body, method = "POST") =>
        fetch("ipc://localhost/" + p, { method, body }).then(async (r) => [r.status, await r.json()]);
      Promise.all([
        ...Array.from({ length: 40 }, (_, i) => call("unknown_" + i, "{}")),
        call("unknown_big", JSON.stringify({ blob: "x".repeat(12 * 1024 * 1024) })),
        call("open_workspace", "not json"),
        call("show_welcome", undefined, "GET"),
      ]).then(done, (e) => done(String(e)));`);
    assert.equal(replies.length, 43);
    replies.slice(0, 40).forEach((r, i) => assert.deepEqual(r, [400, `Command unknown_${i} not found`]));
    assert.deepEqual(replies[40], [400, "Command unknown_big not found"]);
    assert.deepEqual(replies[41], [
      400,
      "invalid args `sessionId` for command `open_workspace`: command open_workspace missing required key sessionId",
    ]);
    assert.deepEqual(replies[42], [405, "only POST is accepted"]);
  });

  it("grants the page only its window operations", async () => {
    const d = app.driver;
    assert.deepEqual(await bridgeCall(d, "shell/window.label"), { status: 200, body: "main" });
    for (const op of ["window.show", "window.hide", "window.create", "webview.create", "dialog.open", "clipboard.write_text", "fs.read_file"]) {
      assert.deepEqual(await bridgeCall(d, "shell/" + op), { status: 400, body: `Command ${op} not allowed by ACL` });
    }
    assert.deepEqual(await bridgeCall(d, "shell/window.set_title", { title: 7 }), {
      status: 400,
      body: "invalid args `title` for command `window.set_title`: expected a string",
    });
  });

  it("runs no inline script and reaches no network address", async () => {
    const d = app.driver;
    const ran = await d.executeScript(`
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      return window.__inlineRan === true;`);
    assert.equal(ran, false);

    let requests = 0;
    const server = http.createServer((req, res) => {
      requests++;
      res.end("reached");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/`;
      const outcome = await d.executeAsyncScript(
        `const done = arguments[1];
         fetch(arguments[0]).then(() => done("fetched"), (e) => done("refused: " + e.name));`,
        url,
      );
      assert.match(outcome, /^refused/);
      assert.equal(requests, 0);
    } finally {
      server.close();
    }
  });

  it("loads its own files and data: images, and answers not-found for other paths", async () => {
    const load = (src) =>
      app.driver.executeAsyncScript(
        `const img = new Image(); const done = arguments[1];
         img.onload = () => done("loaded"); img.onerror = () => done("failed"); img.src = arguments[0];`,
        src,
      );
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    assert.equal(await load("/icon.svg"), "loaded");
    assert.equal(await load(pixel), "loaded");
    assert.equal(await load("/missing.svg"), "failed");
  });

  it("closing it with no workspace open ends the application", async () => {
    assert.ok(running(appBinary));
    // The window goes away with the application, so the call is made once the script has returned.
    await app.driver.executeScript(
      "setTimeout(() => fetch('ipc://localhost/shell/window.close', { method: 'POST', body: '{}' }), 200); return true;",
    );
    await waitFor("the application to end", () => !running(appBinary));
    assert.equal(x.visible("Tabulo").length, 0);
  });
});

describe("workspace windows", () => {
  let app;
  let mainHandle;
  before(async () => {
    app = await startApp();
    await waitFor("the page to render", () => rendered(app.driver));
    mainHandle = await app.driver.getWindowHandle();
    await recordEvents(app.driver);
  });
  after(async () => app?.stop());

  it("opening one hides the connection window", async () => {
    const d = app.driver;
    assert.deepEqual(await bridgeCall(d, "open_workspace", { sessionId: "e2e-1", title: WORKSPACE_TITLE }), {
      status: 200,
      body: null,
    });
    await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === 2);
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
    assert.equal(x.visible(WORKSPACE_TITLE).length, 1);

    await switchToLabel(d, "ws-e2e-1");
    await waitFor("the workspace page", () => d.executeScript("return !!document.querySelector('.workspace')"));
    assert.deepEqual(await d.executeScript("return [innerWidth, innerHeight]"), [1360, 840]);
    // Its session does not exist, so the page offers to close the window.
    await waitFor("the session failure", () =>
      d.executeScript("return document.querySelector('.ws-failure button')?.textContent === 'Close'"),
    );
    await recordEvents(d);
    await saveScreenshot(d, "workspace.png");
    x.screenshot("screen-workspace.png");
    // Workspace pages may not reach dialogs or the clipboard through the shell either.
    for (const op of ["dialog.open", "clipboard.write_text"]) {
      assert.deepEqual(await bridgeCall(d, "shell/" + op), { status: 400, body: `Command ${op} not allowed by ACL` });
    }
    // A second window for the same session is refused.
    assert.deepEqual(await bridgeCall(d, "open_workspace", { sessionId: "e2e-1", title: "again" }), {
      status: 400,
      body: "a window with label `ws-e2e-1` already exists",
    });
  });

  it("settings written in one window apply in the other at once", async () => {
    const d = app.driver;
    await d.switchTo().window(mainHandle);
    await d.executeScript("localStorage.setItem('tabulo.settings', JSON.stringify({ theme: 'dark', gridFontSize: 15, alternatingRows: false }))");
    await switchToLabel(d, "ws-e2e-1");
    await waitFor("the workspace to follow", () =>
      d.executeScript("return document.documentElement.getAttribute('data-theme') === 'dark'"),
    );
    assert.deepEqual(
      await d.executeScript(
        "const r = document.documentElement; return [r.style.getPropertyValue('--grid-font-size'), r.classList.contains('no-stripes'), getComputedStyle(document.body).backgroundColor]",
      ),
      ["15px", true, "rgb(30, 30, 30)"],
    );
    // A write to another key is not a settings change; back to following the system.
    await d.switchTo().window(mainHandle);
    await d.executeScript("localStorage.setItem('tabulo.other', '1'); localStorage.setItem('tabulo.settings', '{}')");
    await switchToLabel(d, "ws-e2e-1");
    await waitFor("the workspace to follow the system again", () =>
      d.executeScript("return !document.documentElement.hasAttribute('data-theme')"),
    );
  });

  it("a menu accelerator pressed as a real key reaches the focused window's page", async () => {
    const d = app.driver;
    const [ws] = x.visible(WORKSPACE_TITLE);
    x.press(ws, "ctrl+shift+period");
    x.press(ws, "ctrl+j");
    await waitFor("the menu events", async () => (await menuEvents(d)).length === 2);
    assert.deepEqual(await menuEvents(d), ["toggle_details", "ask_ai"]);
    await d.switchTo().window(mainHandle);
    assert.deepEqual(await menuEvents(d), []);
  });

  it("New Connection in a workspace goes on to the connection window and shows it", async () => {
    const d = app.driver;
    const [ws] = x.visible(WORKSPACE_TITLE);
    x.press(ws, "ctrl+n");
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    await waitFor("the forwarded event", async () => (await menuEvents(d)).includes("new_connection"));
    assert.deepEqual(await menuEvents(d), ["new_connection"]);
    // The connection window acts on it: the driver picker of a new connection opens.
    await waitFor("the driver picker", () => d.executeScript("return !!document.querySelector('.modal.driver-picker')"));
    await switchToLabel(d, "ws-e2e-1");
    assert.deepEqual(await menuEvents(d), ["toggle_details", "ask_ai", "new_connection"]);
  });

  it("closing the connection window while a workspace is open only hides it", async () => {
    const d = app.driver;
    await d.switchTo().window(mainHandle);
    assert.deepEqual(await bridgeCall(d, "shell/window.close"), { status: 200, body: null });
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
    assert.equal((await d.getAllWindowHandles()).length, 2);
  });

  it("Connections (Ctrl+Shift+N) brings the connection window back and sends no event", async () => {
    const d = app.driver;
    const before = await menuEvents(d);
    const [ws] = x.visible(WORKSPACE_TITLE);
    x.press(ws, "ctrl+shift+n");
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    await painted(d);
    assert.deepEqual(await menuEvents(d), before);
    await switchToLabel(d, "ws-e2e-1");
    assert.deepEqual(await menuEvents(d), ["toggle_details", "ask_ai", "new_connection"]);
    // Hidden again for the next step.
    await d.switchTo().window(mainHandle);
    await bridgeCall(d, "shell/window.close");
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
  });

  it("closing the workspace brings the connection window back", async () => {
    const d = app.driver;
    await bridgeCall(d, "shell/window.close");
    await waitFor("main to hide", () => x.visible("Tabulo").length === 0);
    await switchToLabel(d, "ws-e2e-1");
    await bridgeCall(d, "shell/window.set_title", { title: "Closing" });
    assert.equal(x.visible("Closing").length, 1);
    await d.executeScript("setTimeout(() => document.querySelector('.ws-failure button').click(), 50)");
    await waitFor("the workspace to close", async () => (await d.getAllWindowHandles()).length === 1);
    await waitFor("main to show", () => x.visible("Tabulo").length === 1);
    assert.equal(x.visible("Closing").length, 0);
    await d.switchTo().window(mainHandle);
    assert.equal(await rendered(d), true);
    x.screenshot("screen-main-back.png");
  });
});

describe("page storage", () => {
  it("survives a restart", async () => {
    const home = makeHome();
    const first = await startApp(home);
    await waitFor("the page to render", () => rendered(first.driver));
    await first.driver.executeScript("localStorage.setItem('tabulo.e2e', 'kept')");
    await first.driver.executeScript("localStorage.setItem('tabulo.settings', JSON.stringify({ theme: 'light', editorFontSize: 14 }))");
    await first.stop({ keepHome: true });

    const second = await startApp(home);
    try {
      await waitFor("the page to render", () => rendered(second.driver));
      assert.equal(await second.driver.executeScript("return localStorage.getItem('tabulo.e2e')"), "kept");
      // The stored settings are in force from the first paint.
      assert.deepEqual(
        await second.driver.executeScript(
          "const r = document.documentElement; return [r.getAttribute('data-theme'), r.style.getPropertyValue('--editor-font-size')]",
        ),
        ["light", "14px"],
      );
    } finally {
      await second.stop();
    }
  });
});
