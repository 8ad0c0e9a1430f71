// End-to-end: the assistant tab in a workspace on the PostgreSQL test server, asking a fake Anthropic provider
// on loopback. The key is saved from the settings dialog's AI tab into the real keyring; a read-only answer runs
// by itself and shows its rows, an answer that writes waits for the user.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { bridgeCall, env, rendered, saveScreenshot, startApp, switchToLabel, waitFor } from "./harness.mjs";

const TABLE = "e2e_ai_people";
const KEY = `sk-ant-e2e-${process.pid}-${Date.now()}`;

const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);
const button = (d, text) => d.findElement(byText("button", text));
const dialogTitle = (d) => d.executeScript("return [...document.querySelectorAll('.modal')].map(m => m.getAttribute('aria-label')).at(-1) ?? null");
const js = (d, script, ...args) => d.executeScript(script, ...args);

// A fake Messages API: each request gets the next scripted answer; the requests are kept.
function fakeAnthropic(answers) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.method !== "POST" || req.url !== "/v1/messages") {
        res.writeHead(404);
        return res.end();
      }
      const answer = answers[Math.min(requests.length - 1, answers.length - 1)];
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ content: [{ type: "text", text: JSON.stringify(answer) }], model: "claude-e2e-1", stop_reason: "end_turn" }));
    });
  });
  return {
    requests,
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}`))),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

async function rowsOf(d, sessionId, sql) {
  const reply = await bridgeCall(d, "execute", { sessionId, sql });
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
  return reply.body.at(-1).rows;
}

describe("the assistant tab against a fake provider", () => {
  const fake = fakeAnthropic([
    { sql: `SELECT name, score FROM ${TABLE} ORDER BY score DESC`, explanation: "Everyone, best score first.", modifies_data: false },
    // The model calls this read-only; the page's own classifier decides, and it writes.
    { sql: `DELETE FROM ${TABLE} WHERE score < 50`, explanation: "Removes the low scores.", modifies_data: false },
  ]);
  let app;
  let d;
  let sessionId;
  let mainHandle;
  before(async () => {
    const origin = await fake.listen();
    app = await startApp(undefined, ["--anthropic-origin", origin]);
    d = app.driver;
    await waitFor("the page to render", () => rendered(d));
    mainHandle = await d.getWindowHandle();
  });
  after(async () => {
    if (d) {
      await d.switchTo().window(mainHandle).catch(() => {});
      await bridgeCall(d, "ai_clear_key", { provider: "claude" }).catch(() => {});
      if (sessionId) await bridgeCall(d, "run_statements", { sessionId, statements: [`DROP TABLE IF EXISTS ${TABLE}`], transaction: false }).catch(() => {});
    }
    await app?.stop();
    await fake.close();
  });

  it("saves the Anthropic key from the settings' AI tab, shown only as saved", async () => {
    await d.findElement(By.css("button[aria-label='Settings']")).click();
    await waitFor("the settings", async () => (await dialogTitle(d)) === "Settings");
    await button(d, "AI").click();
    const field = await d.findElement(By.css("input[aria-label='Anthropic API key']"));
    await field.sendKeys(KEY);
    await button(d, "Save").click();
    await waitFor("the saved message", async () => (await d.findElement(By.css(".settings-message")).getText()) === "Key saved to your keychain.");
    await waitFor("the saved placeholder", async () => (await field.getAttribute("placeholder")) === "saved in keychain — paste to replace");
    assert.equal(await field.getAttribute("value"), "");
    assert.ok(!(await js(d, "return document.body.innerHTML")).includes(KEY));
    const status = await bridgeCall(d, "ai_status");
    assert.equal(status.body.claudeKey, true);
    await saveScreenshot(d, "assistant-settings-ai.png");
    await d.switchTo().activeElement().then((e) => e.sendKeys(Key.ESCAPE));
    await waitFor("the settings to close", async () => (await dialogTitle(d)) === null);
  });

  it("asks, shows the SQL and explanation, runs the read-only answer and shows its rows; a write waits", async () => {
    const c = {
      host: env("TABULO_TEST_PG_HOST"),
      port: Number(env("TABULO_TEST_PG_PORT")),
      user: env("TABULO_TEST_PG_USER"),
      database: env("TABULO_TEST_PG_DB"),
      password: env("TABULO_TEST_PG_PASSWORD"),
    };
    const profile = { id: "", name: "E2E assistant", driver: "postgres", host: c.host, port: c.port, user: c.user, database: c.database, sslMode: "prefer", passwordMode: "ask", color: "", tag: "", group: "", bootstrap: "", ssh: null };
    const connected = await bridgeCall(d, "connect", { config: profile, password: c.password });
    assert.equal(connected.status, 200, JSON.stringify(connected.body));
    sessionId = connected.body.id;
    const setup = await bridgeCall(d, "run_statements", {
      sessionId,
      statements: [`DROP TABLE IF EXISTS ${TABLE}`, `CREATE TABLE ${TABLE} (id integer PRIMARY KEY, name text NOT NULL, score integer)`, `INSERT INTO ${TABLE} VALUES (1, 'Ada', 90), (2, 'Brian', 40), (3, 'Chen', 75)`],
      transaction: false,
    });
    assert.equal(setup.status, 200, JSON.stringify(setup.body));
    assert.equal((await bridgeCall(d, "open_workspace", { sessionId, title: profile.name })).status, 200);
    await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === 2);
    await switchToLabel(d, `ws-${sessionId}`);
    await waitFor("the table in the sidebar", async () => (await d.findElements(By.css(`.sb-item[data-group="tables"][title="${TABLE}"]`))).length === 1, 20000);

    // The toolbar's entry opens the tab.
    await d.findElement(By.css("button.tb-text[title^='Ask AI']")).click();
    const input = await waitFor("the assistant tab", async () => (await d.findElements(By.css(".ask-input textarea")))[0]);
    await waitFor("the provider to be ready", async () => (await d.findElement(By.css(".ask-status")).getText()) === "● Anthropic API key");

    await input.sendKeys("who scored best?");
    await button(d, "Ask").click();
    await waitFor("the answer", async () => (await d.findElements(By.css(".ask-sql"))).length === 1);
    assert.equal(await d.findElement(By.css(".ask-sql")).getText(), `SELECT name, score FROM ${TABLE} ORDER BY score DESC;`);
    assert.equal(await d.findElement(By.css(".ask-explanation")).getText(), "Everyone, best score first.");
    // Read-only by the page's classifier: it ran by itself.
    const shown = () => js(d, "return [...document.querySelectorAll('.ask-result .g-row[data-r]')].map(r => [...r.querySelectorAll('.g-cell .g-text')].map(c => c.textContent))");
    await waitFor("the rows", async () => (await shown()).length === 3, 15000);
    assert.deepEqual(await shown(), [
      ["Ada", "90"],
      ["Chen", "75"],
      ["Brian", "40"],
    ]);
    assert.match(await d.findElement(By.css(".ask-meta")).getText(), /claude-e2e-1 .* 3 rows in/);

    // What left for the provider: the key in its header, the table in the system prompt, never a row.
    const sent = fake.requests.at(-1);
    assert.equal(sent.headers["x-api-key"], KEY);
    const body = JSON.parse(sent.body);
    assert.match(JSON.stringify(body.system), new RegExp(`table \\\\"${TABLE}\\\\"`));
    assert.ok(!sent.body.includes("Brian"));
    await saveScreenshot(d, "assistant-tab-rows.png");

    // Running it again by hand goes through the read-only path as well.
    await button(d, "Run again").click();
    await waitFor("the rows again", async () => (await shown()).length === 3, 15000);

    // An answer that writes is not run by itself, whatever the model says about it.
    await input.sendKeys("remove the low scores");
    await button(d, "Ask").click();
    await waitFor("the second answer", async () => (await d.findElements(By.css(".ask-sql"))).length === 2);
    assert.equal((await d.findElements(By.css(".ask-turn.selected .ask-badge"))).length, 1);
    assert.equal(await d.findElement(By.css(".ask-turn.selected .ask-badge")).getText(), "changes data");
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await rowsOf(d, sessionId, `SELECT count(*) FROM ${TABLE}`), [["3"]]);
    assert.equal(await d.findElement(By.css(".ask-result-note")).getText(), "Results appear here");
    await saveScreenshot(d, "assistant-tab-write-waits.png");

    // Run asks first; cancelling leaves the data as it was.
    const runs = await d.findElements(By.css(".ask-turn.selected .ask-actions button"));
    await runs[0].click();
    await waitFor("the confirmation", async () => (await dialogTitle(d)) === "This statement changes data or structure — run it?");
    await saveScreenshot(d, "assistant-tab-confirm-write.png");
    await button(d, "Cancel").click();
    await waitFor("the confirmation to close", async () => (await dialogTitle(d)) === null);
    assert.deepEqual(await rowsOf(d, sessionId, `SELECT count(*) FROM ${TABLE}`), [["3"]]);
  });
});
