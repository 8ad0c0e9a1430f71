// End-to-end: signing in to ChatGPT from the settings dialog against a fake sign-in server on loopback.
// The application writes the address it would open in the browser to a file; the test plays the browser.
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { appBinary, makeHome, rendered, saveScreenshot, startApp, waitFor } from "./harness.mjs";

const byText = (tag, text) => By.xpath(`//${tag}[normalize-space(.)=${JSON.stringify(text)}]`);
const button = (d, text) => d.findElement(byText("button", text));
const dialogTitle = (d) => d.executeScript("return [...document.querySelectorAll('.modal')].map(m => m.getAttribute('aria-label')).at(-1) ?? null");
const b64url = (buf) => Buffer.from(buf).toString("base64url");

// The fake sign-in server and API: discovery, key set, authorize (a redirect back to the application),
// token (authorization code with PKCE), revocation and the plan's models.
function fakeSignInServer() {
  const { publicKey, privateKey } = generateKeyPairSync("rsa", { modulusLength: 2048 });
  const jwk = { ...publicKey.export({ format: "jwk" }), kid: "e2e-key", use: "sig", alg: "RS256" };
  const codes = new Map();
  const state = { origin: "", revoked: [], refresh: "", exchanges: 0 };
  const idToken = (claims) => {
    const input = `${b64url(JSON.stringify({ alg: "RS256", kid: "e2e-key", typ: "JWT" }))}.${b64url(JSON.stringify(claims))}`;
    return `${input}.${b64url(sign("sha256", Buffer.from(input), privateKey))}`;
  };
  const json = (res, status, body) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, state.origin);
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const form = new URLSearchParams(body);
      if (url.pathname === "/.well-known/openid-configuration") {
        return json(res, 200, { issuer: state.origin, jwks_uri: `${state.origin}/jwks.json`, revocation_endpoint: `${state.origin}/oauth/revoke` });
      }
      if (url.pathname === "/jwks.json") return json(res, 200, { keys: [jwk] });
      if (url.pathname === "/api/accounts/authorize") {
        const q = url.searchParams;
        const code = `code-${codes.size + 1}`;
        codes.set(code, Object.fromEntries(q));
        const back = new URL(q.get("redirect_uri"));
        back.searchParams.set("code", code);
        back.searchParams.set("state", q.get("state"));
        if (q.get("client_id") === "dynamic_agent_client") back.searchParams.set("client_id", "app_e2e_client");
        res.writeHead(302, { Location: back.toString() });
        return res.end();
      }
      if (url.pathname === "/api/accounts/oauth/token") {
        if (form.get("grant_type") === "authorization_code") {
          const auth = codes.get(form.get("code"));
          codes.delete(form.get("code"));
          const challenge = createHash("sha256").update(form.get("code_verifier") ?? "").digest("base64url");
          if (!auth || auth.code_challenge !== challenge || auth.redirect_uri !== form.get("redirect_uri")) {
            return json(res, 400, { error: "invalid_grant" });
          }
          state.exchanges++;
          state.refresh = `refresh-e2e-${state.exchanges}`;
          const now = Math.floor(Date.now() / 1000);
          return json(res, 200, {
            access_token: `access-e2e-${state.exchanges}`,
            refresh_token: state.refresh,
            id_token: idToken({ iss: state.origin, aud: form.get("client_id"), sub: "user-e2e", email: "ada@example.com", nonce: auth.nonce, iat: now, exp: now + 600 }),
            expires_in: 3600,
            scope: auth.scope,
          });
        }
        return json(res, 400, { error: "invalid_grant" });
      }
      if (url.pathname === "/oauth/revoke") {
        state.revoked.push(form.get("token"));
        res.writeHead(200);
        return res.end();
      }
      if (url.pathname === "/v1/models") {
        return json(res, 200, { data: [{ slug: "gpt-5", display_name: "GPT-5" }, { slug: "gpt-5-mini", display_name: "GPT-5 mini" }] });
      }
      res.writeHead(404);
      res.end();
    });
  });
  return {
    state,
    listen: () =>
      new Promise((resolve) =>
        server.listen(0, "127.0.0.1", () => {
          state.origin = `http://127.0.0.1:${server.address().port}`;
          resolve(state.origin);
        }),
      ),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// One GET without following redirects: {status, location, body}.
function get(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let body = "";
        res.on("data", (c) => (body += c));
        res.on("end", () => resolve({ status: res.statusCode, location: res.headers.location, body }));
      })
      .on("error", reject);
  });
}

// Whether a process of this checkout's test executable is still running.
function running(binary) {
  try {
    execFileSync("pgrep", ["-f", "^" + binary], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

describe("ChatGPT sign-in from the settings dialog", () => {
  const fake = fakeSignInServer();
  let app;
  let urls;
  before(async () => {
    const origin = await fake.listen();
    const home = makeHome();
    urls = path.join(home, "opened-urls.txt");
    app = await startApp(home, ["--signin-origin", origin, "--openai-base", `${origin}/v1`, "--signin-port", "0", "--opened-urls", urls]);
    await waitFor("the page to render", () => rendered(app.driver));
  });
  after(async () => {
    await app?.stop();
    await fake.close();
  });

  it("signs in through the browser, shows the plan, and signs out revoking the session", async () => {
    const d = app.driver;
    await d.findElement(By.css("button[aria-label='Settings']")).click();
    await waitFor("the settings", async () => (await dialogTitle(d)) === "Settings");
    await button(d, "AI").click();
    await d.findElement(By.css("select[aria-label='Provider']")).sendKeys("OpenAI");
    await d.findElement(By.xpath("//label[contains(.,'Sign in with ChatGPT')]/input")).click();
    await button(d, "Continue with ChatGPT").click();
    await waitFor("the waiting button", async () => (await d.findElements(byText("button", "Waiting for browser…"))).length === 1);

    const authorize = await waitFor("the sign-in address", () => existsSync(urls) && readFileSync(urls, "utf8").split("\n")[0]);
    assert.ok(authorize.startsWith(`${fake.state.origin}/api/accounts/authorize?client_id=dynamic_agent_client&`), authorize);
    await saveScreenshot(d, "chatgpt-waiting-for-browser.png");

    // The browser: the sign-in page redirects back to the application's receiver.
    const redirect = await get(authorize);
    assert.equal(redirect.status, 302);
    assert.match(redirect.location, /^http:\/\/127\.0\.0\.1:\d+\/auth\/callback\?/);
    const page = await get(redirect.location);
    assert.equal(page.status, 200);
    assert.match(page.body, /Signed in with ChatGPT/);

    await waitFor("the plan notice", async () => (await dialogTitle(d)) === "You're using your ChatGPT plan");
    await saveScreenshot(d, "chatgpt-plan-notice.png");
    await button(d, "Got it").click();
    await waitFor("the settings again", async () => (await dialogTitle(d)) === "Settings");
    const line = await d.findElement(By.css(".chatgpt-ok")).getText();
    assert.equal(line, "● ada@example.com · Using ChatGPT plan");
    assert.equal(await d.findElement(By.css(".settings-message")).getText(), "Signed in as ada@example.com.");
    assert.deepEqual(await d.executeScript("return [...document.querySelectorAll(\"select[aria-label='ChatGPT model'] option\")].map(o => o.textContent)"), [
      "GPT-5",
      "GPT-5 mini",
    ]);
    assert.equal(await d.executeScript("return JSON.parse(localStorage.getItem('tabulo.settings')).chatgptModel"), "gpt-5");
    await saveScreenshot(d, "chatgpt-signed-in.png");

    // No token was written to any file of the application's folders.
    for (const file of filesUnder(path.join(app.home, "config"))) {
      const text = readFileSync(file, "latin1");
      assert.ok(!text.includes("refresh-e2e") && !text.includes("access-e2e"), file);
    }

    await button(d, "Sign out").click();
    await waitFor("the sign-out reply", async () => (await d.findElement(By.css(".settings-message")).getText()) === "Signed out of ChatGPT");
    assert.deepEqual(fake.state.revoked, [fake.state.refresh]);
    await waitFor("the sign-in button", async () => (await d.findElements(byText("button", "Continue with ChatGPT"))).length === 1);
    await saveScreenshot(d, "chatgpt-signed-out.png");
  });
});

describe("closing the application during a ChatGPT sign-in", () => {
  const fake = fakeSignInServer();
  let app;
  let urls;
  before(async () => {
    const origin = await fake.listen();
    const home = makeHome();
    urls = path.join(home, "opened-urls.txt");
    app = await startApp(home, ["--signin-origin", origin, "--openai-base", `${origin}/v1`, "--signin-port", "0", "--opened-urls", urls]);
    await waitFor("the page to render", () => rendered(app.driver));
  });
  after(async () => {
    await app?.stop();
    await fake.close();
  });

  it("ends the application at once, without waiting for the browser", async () => {
    const d = app.driver;
    const result = await d.executeAsyncScript(`
      const done = arguments[0];
      fetch("ipc://localhost/chatgpt_sign_in", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      done(true);`);
    assert.equal(result, true);
    await waitFor("the sign-in address", () => existsSync(urls) && readFileSync(urls, "utf8").length > 0);
    assert.ok(running(appBinary));
    await d.executeScript("setTimeout(() => fetch('ipc://localhost/shell/window.close', { method: 'POST', body: '{}' }), 200); return true;");
    await waitFor("the application to end", () => !running(appBinary), 5000);
  });
});
