// Starts the test executable through WebKitWebDriver under the test display and drives it with
// selenium-webdriver. Each session gets its own configuration and data folders.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Builder } from "selenium-webdriver";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, "../..");
export const appBinary = process.env.TABULO_E2E_APP ?? path.join(repo, "build/tests/tabulo-e2e-app");
export const artifacts = path.join(repo, "artifacts/e2e");
const display = process.env.TABULO_TEST_DISPLAY ?? process.env.DISPLAY;
const port = Number(process.env.TABULO_TEST_WEBDRIVER_PORT ?? 4444);

if (!display) throw new Error("no X display: set TABULO_TEST_DISPLAY (scripts/test-servers.sh start)");
mkdirSync(artifacts, { recursive: true });

const keepAlive = new http.Agent({ keepAlive: true, maxSockets: 1 });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForPort(p, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(p, "127.0.0.1", () => {
        s.destroy();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not listen on ${p}`);
}

export function makeHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), "tabulo-e2e-"));
  for (const d of ["config", "data", "cache", "runtime"]) mkdirSync(path.join(home, d), { mode: 0o700 });
  return home;
}

// One application run: the driver, the application it starts, and the WebDriver session.
export async function startApp(home = makeHome(), extraArgs = []) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
  };
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  driverProcess.stdout.on("data", (d) => (log += d));
  driverProcess.stderr.on("data", (d) => (log += d));
  await waitForPort(port, 10000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    // One kept-alive connection instead of one per command: fewer sockets left waiting on loopback ports.
    .usingHttpAgent(keepAlive)
    .withCapabilities({ browserName: "Tabulo", "webkitgtk:browserOptions": { binary: appBinary, args: ["--automation", ...extraArgs] } })
    .build();
  return {
    driver,
    home,
    env,
    // WebKitWebDriver's process: the application and its web processes run below it.
    driverPid: driverProcess.pid,
    log: () => log,
    async stop({ keepHome = false } = {}) {
      try {
        await driver.quit();
      } catch {
        // the application may already have ended
      }
      driverProcess.kill("SIGTERM");
      await new Promise((r) => (driverProcess.exitCode !== null ? r() : driverProcess.once("exit", r)));
      // The web processes may still be writing their caches for a moment; the folder is only temporary.
      if (!keepHome) {
        try {
          rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
        } catch (e) {
          console.error(`could not remove ${home}: ${e.message}`);
        }
      }
    },
  };
}

// Calls the bridge from the page exactly as the page's command client does; resolves to {status, body}.
export async function bridgeCall(driver, pathPart, args = {}) {
  return driver.executeAsyncScript(
    `const [p, a, done] = arguments;
     fetch("ipc://localhost/" + p, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) })
       .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ error: String(e) }));`,
    pathPart,
    args,
  );
}

/** Runs `sql` in the session through the bridge; resolves to the rows of its last result. */
export async function queryRows(driver, sessionId, sql) {
  const reply = await bridgeCall(driver, "execute", { sessionId, sql });
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
  return reply.body.at(-1).rows;
}

/**
 * Connects `profile` from the connection window, runs the `setup` statements in the new session, opens its
 * workspace window and makes it the driver's current one, once its sidebar lists `table` when one is given.
 * Resolves to the session id, its schema and the window's title.
 */
export async function openWorkspace(driver, profile, password, { setup = [], table = null } = {}) {
  const connected = await bridgeCall(driver, "connect", { config: profile, password });
  assert.equal(connected.status, 200, JSON.stringify(connected.body));
  const sessionId = connected.body.id;
  if (setup.length > 0) {
    const ran = await bridgeCall(driver, "run_statements", { sessionId, statements: setup, transaction: false });
    assert.equal(ran.status, 200, JSON.stringify(ran.body));
  }
  assert.equal((await bridgeCall(driver, "open_workspace", { sessionId, title: profile.name })).status, 200);
  await waitFor("the workspace window", async () => (await driver.getAllWindowHandles()).length === 2);
  await switchToLabel(driver, `ws-${sessionId}`);
  if (table !== null) {
    const item = { css: `.sb-item[data-group="tables"][title="${table}"]` };
    await waitFor("the table in the sidebar", async () => (await driver.findElements(item)).length === 1, 20000);
  }
  return { sessionId, schema: connected.body.schema, title: `${profile.name} — Tabulo` };
}

/** Delivers a menu action the way the core does when its menu item is clicked. */
export const menuAction = (driver, id) =>
  driver.executeScript("window.__tabuloShellEvent('menu', JSON.stringify(arguments[0]))", id);

/** A connection profile for a test server as the page saves it; `server` gives name, driver, host, port, user, database. */
export const testProfile = (server) => ({
  id: "",
  ...server,
  sslMode: "prefer",
  passwordMode: "ask",
  color: "",
  tag: "",
  group: "",
  bootstrap: "",
  ssh: null,
});

/** A test server's setting from the environment file that `scripts/test-servers.sh start` writes. */
export function env(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: start the test servers (scripts/test-servers.sh start) and source their env file`);
  return v;
}

/** Makes the window with the given label the driver's current one; resolves to its handle. */
export async function switchToLabel(driver, label) {
  for (const handle of await driver.getAllWindowHandles()) {
    await driver.switchTo().window(handle);
    const result = await bridgeCall(driver, "shell/window.label");
    if (result.body === label) return handle;
  }
  throw new Error(`no window labelled ${label}`);
}

/** True once the page has rendered into its root element. */
export const rendered = (driver) => driver.executeScript("return document.getElementById('root').children.length > 0");

export async function waitFor(what, fn, ms = 10000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export const x = {
  // X window ids of visible top-level windows whose title is exactly `title`.
  visible(title) {
    try {
      const out = execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], {
        env: { ...process.env, DISPLAY: display },
      }).toString();
      return out.split("\n").filter(Boolean);
    } catch {
      return [];
    }
  },
  // Gives the window the keyboard focus and presses a real key combination, as a user would.
  press(windowId, keys) {
    const env = { ...process.env, DISPLAY: display };
    execFileSync("xdotool", ["windowfocus", "--sync", windowId], { env });
    execFileSync("xdotool", ["key", "--clearmodifiers", keys], { env });
  },
  // Presses keys in the window without asserting anything about focus first.
  keys(windowId, ...keys) {
    const env = { ...process.env, DISPLAY: display };
    execFileSync("xdotool", ["windowfocus", "--sync", windowId], { env });
    for (const k of keys) execFileSync("xdotool", ["key", "--clearmodifiers", k], { env });
  },
  // Moves the real pointer to the middle of an element of the page in the window `windowId` (the page sits
  // under the window's menu bar, at the bottom of the window) and, with `button`, clicks it there.
  async pointAt(driver, windowId, element, button = null) {
    const env = { ...process.env, DISPLAY: display };
    const [cx, cy, innerHeight] = await driver.executeScript(
      "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), innerHeight];",
      element,
    );
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", windowId], { env }).toString();
    const height = Number(/HEIGHT=(\d+)/.exec(geometry)[1]);
    execFileSync("xdotool", ["mousemove", "--window", windowId, "--sync", String(cx), String(height - innerHeight + cy)], { env });
    if (button !== null) execFileSync("xdotool", ["click", String(button)], { env });
  },
  screenshot(name) {
    execFileSync("import", ["-display", display, "-window", "root", path.join(artifacts, name)]);
  },
};

// Waits for the page to have painted its current state.
export async function painted(driver) {
  await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  await sleep(300);
}

export async function saveScreenshot(driver, name) {
  await painted(driver);
  writeFileSync(path.join(artifacts, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}
