// End-to-end: export and import against both real test servers, through the real GTK file dialogs driven with
// real keys. A table of 100,000 rows, bytes included, is exported to CSV and imported into an empty copy of it,
// and the two are compared in the database byte for byte, and the dialogs' footers count the rows written and
// sent; a SQL export of tables that refer to each other both ways, with serial and identity columns, bytes and a
// view, loads into an empty database with the application's own dump import and with psql / mariadb, row for
// row; dumps written by pg_dump --inserts and by mariadb-dump are imported, counting the statements run; a dump
// that only psql can run is refused.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeCall, env, menuAction, painted, queryRows, rendered, saveScreenshot, startApp, switchToLabel, testProfile, waitFor, x } from "./harness.mjs";

const SRC = "e2e_xfer_src";
const DST = "e2e_xfer_dst";
const DUMP_DB = "e2e_xfer_dumpsrc";
const LOAD_APP_DB = "e2e_xfer_load_app";
const LOAD_CLI_DB = "e2e_xfer_load_cli";
const SQ = ["e2e_sq_child", "e2e_sq_parent"];
const ROWS = 100000;
const display = env("TABULO_TEST_DISPLAY");
const xenv = { ...process.env, DISPLAY: display };

const SERVERS = {
  postgres: {
    label: "PostgreSQL",
    config: () => ({ host: env("TABULO_TEST_PG_HOST"), port: Number(env("TABULO_TEST_PG_PORT")), user: env("TABULO_TEST_PG_USER"), database: env("TABULO_TEST_PG_DB"), password: env("TABULO_TEST_PG_PASSWORD") }),
    setup: [
      `DROP TABLE IF EXISTS ${SRC}, ${DST}, e2e_dump_items, ${SQ.join(", ")} CASCADE`,
      `DROP FUNCTION IF EXISTS e2e_dump_fn()`,
      `CREATE TABLE ${SRC} (id integer PRIMARY KEY, name text NOT NULL, amount numeric(12,2), note text, flag boolean, created timestamp, data bytea)`,
      `INSERT INTO ${SRC} SELECT g, 'person ' || g, CASE WHEN g % 3 = 0 THEN -g * 0.25 ELSE g * 1.5 END,
         CASE g % 5 WHEN 0 THEN NULL WHEN 1 THEN 'say "hi", ' || g WHEN 2 THEN E'two\\nlines; ' || g WHEN 3 THEN '=SUM(A' || g || ')' ELSE 'note ' || g END,
         g % 2 = 0, timestamp '2024-01-01' + g * interval '1 minute',
         CASE WHEN g % 7 = 0 THEN NULL ELSE decode(md5(g::text) || '00ff0a0d5c2227', 'hex') END FROM generate_series(1, ${ROWS}) g`,
      `CREATE TABLE ${DST} (LIKE ${SRC} INCLUDING ALL)`,
      // Two tables that refer to each other, a serial and an always-generated identity, bytes, and a view.
      `CREATE TABLE e2e_sq_parent (id serial PRIMARY KEY, name text NOT NULL, favourite int, photo bytea)`,
      `CREATE TABLE e2e_sq_child (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, parent int NOT NULL REFERENCES e2e_sq_parent (id), note text)`,
      `ALTER TABLE e2e_sq_parent ADD CONSTRAINT e2e_sq_fav FOREIGN KEY (favourite) REFERENCES e2e_sq_child (id)`,
      `INSERT INTO e2e_sq_parent (name, photo) SELECT 'parent ' || g, decode(md5(g::text) || '00ff27', 'hex') FROM generate_series(1, 50) g`,
      `INSERT INTO e2e_sq_child (parent, note) SELECT g % 50 + 1, CASE WHEN g % 3 = 0 THEN NULL ELSE 'it''s child ' || g END FROM generate_series(1, 120) g`,
      `UPDATE e2e_sq_parent SET favourite = id * 2`,
      `CREATE VIEW e2e_sq_view AS SELECT p.name, count(c.id) AS children FROM e2e_sq_parent p LEFT JOIN e2e_sq_child c ON c.parent = p.id GROUP BY p.name`,
    ],
    emptyDatabase(name) {
      psql(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
      psql(`CREATE DATABASE ${name}`);
    },
    dropDatabase: (name) => psql(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`),
    loadWithClient(file, db) {
      const pgEnv = { ...process.env, PGPASSWORD: env("TABULO_TEST_PG_PASSWORD"), PGSSLMODE: "prefer" };
      execFileSync("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", env("TABULO_TEST_PG_USER"), "-d", db, "-f", file], { env: pgEnv });
    },
    // A new row takes the next number of the sequence; the identity is always generated again.
    afterLoad: [
      ["INSERT INTO e2e_sq_parent (name) VALUES ('new') RETURNING id", [["51"]]],
      ["INSERT INTO e2e_sq_child (parent) VALUES (1) RETURNING id", [["121"]]],
    ],
    refusedAfterLoad: ["INSERT INTO e2e_sq_child (id, parent) VALUES (500, 1)", /cannot insert a non-DEFAULT value into column "id"/],
    // The dump's source database, made with the vendor's client.
    makeDumpSource(files) {
      psql(`DROP DATABASE IF EXISTS ${DUMP_DB} WITH (FORCE)`);
      psql(`CREATE DATABASE ${DUMP_DB}`);
      psql(
        `CREATE TABLE e2e_dump_items (id serial PRIMARY KEY, name text NOT NULL, price numeric(8,2));
         INSERT INTO e2e_dump_items (name, price) SELECT 'item ' || g || CASE WHEN g % 4 = 0 THEN ' it''s; "quoted"' ELSE '' END, g * 0.5 FROM generate_series(1, 30) g;
         CREATE FUNCTION e2e_dump_fn() RETURNS bigint LANGUAGE plpgsql AS $$ DECLARE n bigint; BEGIN SELECT count(*) INTO n FROM public.e2e_dump_items; RETURN n; END $$;
         CREATE VIEW e2e_dump_view AS SELECT id, name FROM e2e_dump_items WHERE price > 10;`,
        DUMP_DB,
      );
      const pgEnv = { ...process.env, PGPASSWORD: env("TABULO_TEST_PG_PASSWORD"), PGSSLMODE: "prefer" };
      const args = ["-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", env("TABULO_TEST_PG_USER"), "--no-owner", "-d", DUMP_DB];
      const inserts = path.join(files, "pg-inserts.sql");
      const copy = path.join(files, "pg-copy.sql");
      execFileSync("pg_dump", [...args, "--inserts", "-f", inserts], { env: pgEnv });
      execFileSync("pg_dump", [...args, "-f", copy], { env: pgEnv });
      return { good: inserts, refused: copy, refusal: /holds COPY … FROM stdin .*Restore database…/ };
    },
    checks: [
      ["SELECT count(*), sum(price) FROM public.e2e_dump_items", [["30", "232.50"]]],
      ["SELECT public.e2e_dump_fn()", [["30"]]],
      ["SELECT count(*) FROM public.e2e_dump_view", [["10"]]],
    ],
    cleanup: [
      `DROP TABLE IF EXISTS public.${SRC}, public.${DST}, public.e2e_dump_items, public.e2e_sq_child, public.e2e_sq_parent CASCADE`,
      "DROP FUNCTION IF EXISTS public.e2e_dump_fn()",
    ],
  },
  mysql: {
    label: "MariaDB",
    config: () => ({ host: env("TABULO_TEST_MY_HOST"), port: Number(env("TABULO_TEST_MY_PORT")), user: env("TABULO_TEST_MY_USER"), database: env("TABULO_TEST_MY_DB"), password: env("TABULO_TEST_MY_PASSWORD") }),
    setup: [
      "SET FOREIGN_KEY_CHECKS = 0",
      `DROP VIEW IF EXISTS e2e_sq_view`,
      `DROP TABLE IF EXISTS ${SRC}, ${DST}, e2e_dump_kids, e2e_dump_items, ${SQ.join(", ")}`,
      "SET FOREIGN_KEY_CHECKS = 1",
      `CREATE TABLE ${SRC} (id int PRIMARY KEY, name varchar(100) NOT NULL, amount decimal(12,2), note text, flag tinyint(1), created datetime, data blob)`,
      `INSERT INTO ${SRC} SELECT seq, CONCAT('person ', seq), IF(seq % 3 = 0, -seq * 0.25, seq * 1.5),
         CASE seq % 5 WHEN 0 THEN NULL WHEN 1 THEN CONCAT('say "hi", ', seq) WHEN 2 THEN CONCAT('two\\nlines; ', seq) WHEN 3 THEN CONCAT('=SUM(A', seq, ')') ELSE CONCAT('note ', seq) END,
         seq % 2 = 0, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq MINUTE,
         IF(seq % 7 = 0, NULL, UNHEX(CONCAT(MD5(seq), '00FF0A0D5C2227'))) FROM seq_1_to_${ROWS}`,
      `CREATE TABLE ${DST} LIKE ${SRC}`,
      `CREATE TABLE e2e_sq_parent (id int AUTO_INCREMENT PRIMARY KEY, name varchar(60) NOT NULL, favourite int, photo blob) ENGINE=InnoDB`,
      `CREATE TABLE e2e_sq_child (id int AUTO_INCREMENT PRIMARY KEY, parent int NOT NULL, note text, FOREIGN KEY (parent) REFERENCES e2e_sq_parent (id)) ENGINE=InnoDB`,
      `ALTER TABLE e2e_sq_parent ADD CONSTRAINT e2e_sq_fav FOREIGN KEY (favourite) REFERENCES e2e_sq_child (id)`,
      `INSERT INTO e2e_sq_parent (name, photo) SELECT CONCAT('parent ', seq), UNHEX(CONCAT(MD5(seq), '00FF27')) FROM seq_1_to_50`,
      `INSERT INTO e2e_sq_child (parent, note) SELECT seq % 50 + 1, IF(seq % 3 = 0, NULL, CONCAT('it''s child ', seq)) FROM seq_1_to_120`,
      `UPDATE e2e_sq_parent SET favourite = id * 2`,
      `CREATE VIEW e2e_sq_view AS SELECT p.name, count(c.id) AS children FROM e2e_sq_parent p LEFT JOIN e2e_sq_child c ON c.parent = p.id GROUP BY p.name`,
    ],
    // On the server the application's sessions use (the TLS one), not the plain one of the dump source.
    emptyDatabase(name) {
      mariadbTls(`DROP DATABASE IF EXISTS ${name}; CREATE DATABASE ${name}`);
    },
    dropDatabase: (name) => mariadbTls(`DROP DATABASE IF EXISTS ${name}`),
    loadWithClient(file, db) {
      mariadbTls(null, db, readFileSync(file));
    },
    // The table's own AUTO_INCREMENT comes along (InnoDB may have reserved numbers past the last row).
    afterLoad: [
      ["INSERT INTO e2e_sq_parent (name) VALUES ('new')", []],
      ["SELECT max(id) > 50, count(*) FROM e2e_sq_parent", [["1", "51"]]],
    ],
    refusedAfterLoad: ["INSERT INTO e2e_sq_child (id, parent) VALUES (500, 999)", /foreign key constraint fails/],
    makeDumpSource(files) {
      mariadb(`DROP DATABASE IF EXISTS ${DUMP_DB}; CREATE DATABASE ${DUMP_DB}`);
      // Children come before their parent in the dump (alphabetical order): only the dump's
      // FOREIGN_KEY_CHECKS=0, an executable comment, lets it load.
      mariadb(
        `CREATE TABLE e2e_dump_items (id int AUTO_INCREMENT PRIMARY KEY, name varchar(60) NOT NULL, price decimal(8,2)) ENGINE=InnoDB;
         CREATE TABLE e2e_dump_kids (id int PRIMARY KEY, item int NOT NULL, FOREIGN KEY (item) REFERENCES e2e_dump_items (id)) ENGINE=InnoDB;
         INSERT INTO e2e_dump_items (name, price) SELECT CONCAT('item ', seq, IF(seq % 4 = 0, ' it''s; "quoted" \\\\ done', '')), seq * 0.5 FROM seq_1_to_30;
         INSERT INTO e2e_dump_kids SELECT seq, seq FROM seq_1_to_30;`,
        DUMP_DB,
      );
      const good = path.join(files, "mariadb.sql");
      execFileSync("mariadb-dump", ["-h", env("TABULO_TEST_MY_HOST"), "-P", env("TABULO_TEST_MY_PLAIN_PORT"), "-u", env("TABULO_TEST_MY_USER"), "--skip-ssl", `--result-file=${good}`, DUMP_DB], {
        env: { ...process.env, MYSQL_PWD: env("TABULO_TEST_MY_PASSWORD") },
      });
      assert.match(readFileSync(good, "utf8"), /\/\*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 \*\//);
      return { good };
    },
    checks: [
      ["SELECT count(*), sum(price), sum(name LIKE '%\\\\\\\\ done') FROM e2e_dump_items", [["30", "232.50", "7"]]],
      ["SELECT count(*) FROM e2e_dump_kids", [["30"]]],
    ],
    cleanup: ["SET FOREIGN_KEY_CHECKS = 0", "DROP VIEW IF EXISTS e2e_sq_view", `DROP TABLE IF EXISTS ${SRC}, ${DST}, e2e_dump_kids, e2e_dump_items, ${SQ.join(", ")}`, "SET FOREIGN_KEY_CHECKS = 1"],
  },
};

function psql(sql, db = env("TABULO_TEST_PG_DB")) {
  return execFileSync(
    "psql",
    ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", env("TABULO_TEST_PG_HOST"), "-p", env("TABULO_TEST_PG_PORT"), "-U", env("TABULO_TEST_PG_USER"), "-d", db, "-c", sql],
    { env: { ...process.env, PGPASSWORD: env("TABULO_TEST_PG_PASSWORD"), PGSSLMODE: "prefer", PGCONNECT_TIMEOUT: "10" } },
  ).toString();
}

function mariadbTls(sql, db = "", input = undefined) {
  const args = ["-h", env("TABULO_TEST_MY_HOST"), "-P", env("TABULO_TEST_MY_PORT"), "-u", env("TABULO_TEST_MY_USER"), `--ssl-ca=${env("TABULO_TEST_CA_CERT")}`];
  if (sql !== null) args.push("-e", sql);
  if (db) args.push(db);
  return execFileSync("mariadb", args, { env: { ...process.env, MYSQL_PWD: env("TABULO_TEST_MY_PASSWORD") }, input }).toString();
}

function mariadb(sql, db = "") {
  const args = ["-h", env("TABULO_TEST_MY_HOST"), "-P", env("TABULO_TEST_MY_PLAIN_PORT"), "-u", env("TABULO_TEST_MY_USER"), "--skip-ssl", "-e", sql];
  return execFileSync("mariadb", db ? [...args, db] : args, { env: { ...process.env, MYSQL_PWD: env("TABULO_TEST_MY_PASSWORD") } }).toString();
}

// ---- the GTK file dialogs, answered with real keys ----

function visibleWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", ".*"], { env: xenv }).toString().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

async function newWindow(before) {
  return waitFor("the file dialog", () => {
    for (const w of visibleWindows().filter((w) => !before.includes(w))) {
      const [, width] = execFileSync("xdotool", ["getwindowgeometry", w], { env: xenv }).toString().match(/Geometry: (\d+)x(\d+)/) ?? [];
      if (Number(width) > 300) return w;
    }
    return null;
  });
}

/** Clicks a button of the page, then types the path into the file dialog it opens and accepts it. */
async function pickThrough(d, buttonText, filePath, { open, shot }) {
  const before = visibleWindows();
  await js(d, "[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()", buttonText);
  const w = await newWindow(before);
  execFileSync("xdotool", ["windowfocus", "--sync", w], { env: xenv });
  await new Promise((r) => setTimeout(r, 500));
  execFileSync("xdotool", ["key", "--clearmodifiers", open ? "ctrl+l" : "ctrl+a"], { env: xenv });
  execFileSync("xdotool", ["type", "--delay", "15", filePath], { env: xenv });
  await new Promise((r) => setTimeout(r, 300));
  if (shot) x.screenshot(shot);
  execFileSync("xdotool", ["key", "--clearmodifiers", "Return"], { env: xenv });
}

const js = (d, script, ...args) => d.executeScript(script, ...args);
const notices = (d) => js(d, "return [...document.querySelectorAll('.toast')].map((t) => t.textContent)");
const dialogShown = (d, css) => js(d, "return !!document.querySelector(arguments[0])", css);

/** Records in window.__footer every text the element shows from now on. */
async function watchFooter(d, css) {
  await js(
    d,
    `window.__footer = [];
     const el = document.querySelector(arguments[0]);
     new MutationObserver(() => window.__footer.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });`,
    css,
  );
}

for (const [driver, server] of Object.entries(SERVERS)) {
  describe(`export and import on ${server.label}`, () => {
    let app;
    let d;
    let sessionId;
    let files;
    before(async () => {
      files = mkdtempSync(path.join(os.tmpdir(), "tabulo-e2e-transfer-"));
      const c = server.config();
      app = await startApp();
      d = app.driver;
      await waitFor("the page to render", () => rendered(d));
      const profile = testProfile({ name: `Transfer ${server.label}`, driver, host: c.host, port: c.port, user: c.user, database: c.database });
      const connected = await bridgeCall(d, "connect", { config: profile, password: c.password });
      assert.equal(connected.status, 200, JSON.stringify(connected.body));
      sessionId = connected.body.id;
      const setup = await bridgeCall(d, "run_statements", { sessionId, statements: server.setup, transaction: false });
      assert.equal(setup.status, 200, JSON.stringify(setup.body));
      assert.equal((await bridgeCall(d, "open_workspace", { sessionId, title: profile.name })).status, 200);
      await waitFor("the workspace window", async () => (await d.getAllWindowHandles()).length === 2);
      await switchToLabel(d, `ws-${sessionId}`);
      await waitFor("the tables in the sidebar", async () => (await d.findElements({ css: `.sb-item[data-group="tables"][title="${DST}"]` })).length === 1, 20000);
    });
    after(async () => {
      if (d && sessionId) await bridgeCall(d, "run_statements", { sessionId, statements: server.cleanup, transaction: false }).catch(() => {});
      await app?.stop();
      for (const db of [LOAD_APP_DB, LOAD_CLI_DB]) {
        try {
          server.dropDatabase(db);
        } catch {}
      }
      if (files) rmSync(files, { recursive: true, force: true });
    });

    it("exports a table of 100,000 rows to CSV and imports the file into an empty copy of it", async () => {
      const csv = path.join(files, `${SRC}.csv`);
      await menuAction(d, "export");
      await waitFor("the export dialog", () => dialogShown(d, ".export-dialog"));
      // Every table starts chosen but no view, so the schema's box is clear; ticking it chooses everything,
      // clearing it none; then the one table.
      assert.equal(await js(d, "return document.querySelector('.export-schema input').checked"), false);
      await js(d, "document.querySelector('.export-schema input').click()");
      assert.equal(await js(d, "return document.querySelector('.export-schema input').checked"), true);
      await js(d, "document.querySelector('.export-schema input').click()");
      assert.equal(await js(d, "return document.querySelector('.export-dialog .transfer-progress').textContent"), "0 selected");
      await js(d, "[...document.querySelectorAll('.export-item')].find((l) => l.textContent === arguments[0]).querySelector('input').click()", SRC);
      assert.equal(await js(d, "return document.querySelector('.export-dialog .transfer-progress').textContent"), "1 selected");
      await saveScreenshot(d, `export-dialog-${driver}.png`);
      await watchFooter(d, ".export-dialog .transfer-progress");
      await pickThrough(d, "Export...", csv, { open: false, shot: `export-gtk-save-${driver}.png` });
      await waitFor("the export to finish", async () => (await notices(d)).includes("Exported 1 item"), 120000);
      const exportFooter = await js(d, "return window.__footer");
      assert.ok(exportFooter.includes(`Reading ${SRC}…`), JSON.stringify(exportFooter));
      assert.ok(
        exportFooter.some((t) => new RegExp(`^Exporting ${SRC}: [\\d,.]+ of 100.?000 rows written$`).test(t)),
        `no progress among ${JSON.stringify(exportFooter)}`,
      );
      assert.equal(await dialogShown(d, ".export-dialog"), false);
      const text = readFileSync(csv, "utf8");
      assert.equal(text.split("\n")[0], "id,name,amount,note,flag,created,data");
      // The header, one line a row, the line break inside every fifth row's note, and the final one.
      assert.equal(text.split("\n").length, 1 + ROWS + ROWS / 5 + 1, `${statSync(csv).size} bytes`);

      await menuAction(d, "import_csv");
      await waitFor("the CSV import dialog", () => dialogShown(d, ".csv-import-dialog"));
      await js(
        d,
        `const s = document.querySelector('#csv-import-table');
         Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);
         s.dispatchEvent(new Event('change', { bubbles: true }));`,
        DST,
      );
      await pickThrough(d, "Choose file…", csv, { open: true, shot: `csv-import-gtk-open-${driver}.png` });
      await waitFor("the mapping", async () => (await js(d, "return document.querySelectorAll('.csv-mapping select').length")) === 7, 30000);
      assert.deepEqual(await js(d, "return [...document.querySelectorAll('.csv-mapping select')].map((s) => s.value)"), ["0", "1", "2", "3", "4", "5", "6"]);
      // The dialog reads only the start of the file; the core reads the rest when it imports.
      assert.match(await js(d, "return document.querySelector('.csv-import-dialog .transfer-progress').textContent"), /^about [\d,.]+ rows in file$/);
      await saveScreenshot(d, `csv-import-dialog-${driver}.png`);
      await watchFooter(d, ".csv-import-dialog .transfer-progress");
      await js(d, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Import').click()");
      await waitFor("the import to finish", async () => (await notices(d)).some((n) => /^Imported 100.?000 rows into e2e_xfer_dst$/.test(n)), 300000);
      const footer = await js(d, "return window.__footer");
      assert.ok(
        footer.some((t) => /^Importing: [\d,.]+ of 100.?000 rows sent \(kept only if all go in\)…$/.test(t)),
        `no progress among ${JSON.stringify(footer)}`,
      );

      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${DST}`), [[String(ROWS)]]);
      // The spreadsheet guard wrote '=SUM(…) for the formula-like notes; everything else is the same row for row.
      const guarded = driver === "mysql" ? "CONCAT('''', note)" : "'''' || note";
      const src = `SELECT id, name, amount, CASE WHEN note LIKE '=%' THEN ${guarded} ELSE note END AS note, flag, created, data FROM ${SRC}`;
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM (${src} EXCEPT SELECT * FROM ${DST}) x`), [["0"]]);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM (SELECT * FROM ${DST} EXCEPT ${src}) x`), [["0"]]);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${DST} WHERE note IS NULL`), [[String(ROWS / 5)]]);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${DST} WHERE data IS NULL`), [[String(Math.floor(ROWS / 7))]]);
    });

    it("imports no row of a file in which one row fails, and says so", async () => {
      const csv = path.join(files, "one-bad-row.csv");
      writeFileSync(csv, "id,name\n200001,fresh one\n200002,fresh two\n1,already there\n200003,fresh three\n");
      await menuAction(d, "import_csv");
      await waitFor("the CSV import dialog", () => dialogShown(d, ".csv-import-dialog"));
      await js(
        d,
        `const s = document.querySelector('#csv-import-table');
         Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);
         s.dispatchEvent(new Event('change', { bubbles: true }));`,
        DST,
      );
      await pickThrough(d, "Choose file…", csv, { open: true });
      await waitFor("the mapping", async () => (await js(d, "return document.querySelector('.csv-import-dialog .transfer-progress').textContent")) === "4 rows in file", 20000);
      await js(d, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Import').click()");
      const error = await waitFor("the failure", async () => (await notices(d)).find((n) => n.startsWith("Nothing was imported")) ?? null, 60000);
      // The file's line of the failing row, and the row as a readable statement.
      assert.match(error, /^Nothing was imported \(the import runs in one transaction\):\nLine 4: .*(duplicate|Duplicate).*\n\nINSERT INTO .*VALUES \('1', 'already there'\);$/s);
      await saveScreenshot(d, `csv-import-failed-${driver}.png`);
      assert.equal(await dialogShown(d, ".csv-import-dialog"), true);
      assert.deepEqual(await queryRows(d, sessionId, `SELECT count(*) FROM ${DST} WHERE id > ${ROWS}`), [["0"]]);
      await js(d, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click()");
    });

    it("exports tables that refer to each other and a view as SQL that loads into an empty database", async () => {
      const file = path.join(files, "schema.sql");
      await menuAction(d, "export");
      await waitFor("the export dialog", () => dialogShown(d, ".export-dialog"));
      await js(d, "document.querySelector('.export-schema input').click()");
      await js(d, "document.querySelector('.export-schema input').click()");
      for (const item of [...SQ, "e2e_sq_view"]) {
        await js(d, "[...document.querySelectorAll('.export-item')].find((l) => l.textContent === arguments[0]).querySelector('input').click()", item);
      }
      await js(d, "[...document.querySelectorAll('.export-dialog .segmented button')].find((b) => b.textContent === 'SQL').click()");
      assert.equal(await js(d, "return document.querySelector('.export-dialog .transfer-progress').textContent"), "3 selected");
      await saveScreenshot(d, `export-sql-dialog-${driver}.png`);
      await pickThrough(d, "Export...", file, { open: false });
      await waitFor("the export to finish", async () => (await notices(d)).includes("Exported 3 items"), 60000);
      const text = readFileSync(file, "utf8");
      // Bytes as bytes, the view as a view after the tables, never as rows.
      if (driver === "mysql") assert.match(text, /X'[0-9A-F]{38}'/);
      assert.doesNotMatch(text, /INSERT INTO \W?e2e_sq_view/);
      assert.ok(text.indexOf("CREATE VIEW") > text.lastIndexOf("CREATE TABLE"), text.slice(0, 2000));

      const tables = ["e2e_sq_parent", "e2e_sq_child", "e2e_sq_view"];
      const order = { e2e_sq_view: "name" };
      const readAll = async (session) => {
        const out = {};
        for (const t of tables) out[t] = await queryRows(d, session, `SELECT * FROM ${t} ORDER BY ${order[t] ?? "id"}`);
        return out;
      };
      const source = await readAll(sessionId);
      assert.equal(source.e2e_sq_child.length, 120);

      // Into an empty database with the vendor's client…
      server.emptyDatabase(LOAD_CLI_DB);
      server.loadWithClient(file, LOAD_CLI_DB);
      // …and with the application's own "Import SQL dump", in a workspace on another empty database.
      server.emptyDatabase(LOAD_APP_DB);
      const c = server.config();
      const loaded = {};
      for (const db of [LOAD_CLI_DB, LOAD_APP_DB]) {
        const profile = testProfile({ name: `Load ${db}`, driver, host: c.host, port: c.port, user: c.user, database: db });
        const reply = await bridgeCall(d, "connect", { config: profile, password: c.password });
        assert.equal(reply.status, 200, JSON.stringify(reply.body));
        loaded[db] = { session: reply.body.id, profile };
      }
      const target = loaded[LOAD_APP_DB];
      assert.equal((await bridgeCall(d, "open_workspace", { sessionId: target.session, title: target.profile.name })).status, 200);
      const home = await d.getWindowHandle();
      await waitFor("the second workspace window", async () => (await d.getAllWindowHandles()).length === 3);
      await switchToLabel(d, `ws-${target.session}`);
      await waitFor("the page to render", () => rendered(d));
      await menuAction(d, "import_sql");
      await waitFor("the dump dialog", () => dialogShown(d, ".dump-import-dialog"));
      await pickThrough(d, "Choose file…", file, { open: true });
      const label = await waitFor("the statements", () => js(d, "const b = document.querySelector('.dump-import-dialog .btn.primary'); return b && !b.disabled ? b.textContent : null"), 20000);
      await saveScreenshot(d, `dump-import-sql-export-${driver}.png`);
      await js(d, "document.querySelector('.dump-import-dialog .btn.primary').click()");
      const n = /^Run (\d+) statements$/.exec(label)?.[1];
      await waitFor("the file to load", async () => (await notices(d)).includes(`Ran ${n} statements`), 60000);
      await d.switchTo().window(home);

      for (const db of [LOAD_CLI_DB, LOAD_APP_DB]) {
        const session = loaded[db].session;
        assert.deepEqual(await readAll(session), source, db);
        for (const [sql, rows] of server.afterLoad) assert.deepEqual(await queryRows(d, session, sql), rows, `${db}: ${sql}`);
        const refused = await bridgeCall(d, "execute", { sessionId: session, sql: server.refusedAfterLoad[0] });
        assert.notEqual(refused.status, 200, db);
        assert.match(String(refused.body), server.refusedAfterLoad[1]);
      }
    });

    it("imports a dump written by the vendor's dump tool", async () => {
      const dump = server.makeDumpSource(files);
      if (dump.refused) {
        await menuAction(d, "import_sql");
        await waitFor("the dump dialog", () => dialogShown(d, ".dump-import-dialog"));
        await pickThrough(d, "Choose file…", dump.refused, { open: true });
        const problem = await waitFor("the refusal", () => js(d, "return document.querySelector('.dump-import-dialog .transfer-error')?.textContent ?? null"), 20000);
        assert.match(problem, dump.refusal);
        assert.equal(await js(d, "return document.querySelector('.dump-import-dialog .btn.primary').disabled"), true);
        await saveScreenshot(d, `dump-import-refused-${driver}.png`);
        await js(d, "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel').click()");
        await waitFor("the dialog to close", async () => !(await dialogShown(d, ".dump-import-dialog")));
      }
      await menuAction(d, "import_sql");
      await waitFor("the dump dialog", () => dialogShown(d, ".dump-import-dialog"));
      await pickThrough(d, "Choose file…", dump.good, { open: true });
      const label = await waitFor("the statements", () => js(d, "const b = document.querySelector('.dump-import-dialog .btn.primary'); return b && !b.disabled ? b.textContent : null"), 20000);
      const n = Number(/^Run (\d+) statements$/.exec(label)?.[1]);
      assert.ok(n > 20, label);
      assert.match(await js(d, "return document.querySelector('.dump-preview').textContent"), new RegExp(`-- … and ${n - 20} more$`));
      await painted(d);
      await saveScreenshot(d, `dump-import-dialog-${driver}.png`);
      await watchFooter(d, ".dump-import-dialog .transfer-progress");
      await js(d, "document.querySelector('.dump-import-dialog .btn.primary').click()");
      await waitFor("the dump to run", async () => (await notices(d)).includes(`Ran ${n} statements`), 60000);
      const dumpFooter = await js(d, "return window.__footer");
      assert.ok(
        dumpFooter.some((t) => new RegExp(`^Running: \\d+ of ${n} statements done…$`).test(t)),
        `no progress among ${JSON.stringify(dumpFooter)}`,
      );
      for (const [sql, rows] of server.checks) assert.deepEqual(await queryRows(d, sessionId, sql), rows, sql);
    });
  });
}
