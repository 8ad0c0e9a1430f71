// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConnectionConfig } from "../lib/types";
import { settingsStore } from "../settings/store";
import { $, buttonNamed, click, mount, settle, typeText, type Mounted } from "../testing/dom";
import { BackupRestoreDialog } from "./BackupRestoreDialog";

const profile = (over: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
  id: "p1",
  name: "Shop",
  driver: "postgres",
  host: "db.local",
  port: 5432,
  user: "app",
  database: "shop",
  sslMode: "prefer",
  passwordMode: "keychain",
  color: "",
  tag: "",
  group: "",
  bootstrap: "",
  ssh: null,
  ...over,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  settingsStore.updateSettings({ toolsDir: "" });
});

function open(props: { mode: "backup" | "restore"; profiles?: ConnectionConfig[]; start?: ConnectionConfig | null; pick?: string | null }) {
  let clock = Date.UTC(2026, 2, 1, 9, 0, 0);
  const tool = deferred<string>();
  const api = {
    pickPath: vi.fn(async () => (props.pick === undefined ? "/b/out.sql" : props.pick)),
    backupDatabase: vi.fn(() => tool.promise),
    restoreDatabase: vi.fn(() => tool.promise),
  };
  const onClose = vi.fn();
  const onDone = vi.fn();
  const profiles = props.profiles ?? [profile()];
  mounted = mount(
    <BackupRestoreDialog
      mode={props.mode}
      profiles={profiles}
      start={props.start === undefined ? profiles[0] : props.start}
      onClose={onClose}
      onDone={onDone}
      api={api}
      now={() => clock}
    />,
  );
  return { api, onClose, onDone, tool, advance: (ms: number) => (clock += ms) };
}

describe("BackupRestoreDialog", () => {
  it("backs up to the proposed file, shows the running time, and closes on success", async () => {
    settingsStore.updateSettings({ toolsDir: "/opt/pg/bin" });
    const t = open({ mode: "backup" });
    typeText($<HTMLSelectElement>("#backup-format")!, "custom");
    click(buttonNamed("Start backup..."));
    await settle();
    expect(t.api.pickPath).toHaveBeenCalledWith("save", { defaultName: "shop-2026-03-01.dump", filterName: "DUMP", extensions: ["dump"] });
    expect(t.api.backupDatabase).toHaveBeenCalledWith(profile(), null, "shop", "/b/out.sql", true, "/opt/pg/bin");
    expect(buttonNamed("Backing up…").disabled).toBe(true);
    expect(buttonNamed("Cancel").disabled).toBe(false);
    expect($("[role=status]")!.textContent).toBe("Backing up — 0:00");
    t.advance(65_000);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 1100));
    });
    expect($("[role=status]")!.textContent).toMatch(/Backing up — 1:0\d/);

    t.tool.resolve("");
    await settle();
    expect(t.onDone).toHaveBeenCalledWith("Backed up shop to /b/out.sql");
    expect(t.onClose).toHaveBeenCalled();
  });

  it("closes after a success without showing what the tool printed", async () => {
    const t = open({ mode: "restore", pick: "/b/dump.sql" });
    click(buttonNamed("Choose file & restore..."));
    await settle();
    expect(t.api.pickPath).toHaveBeenCalledWith("open", { filterName: "Dump", extensions: ["sql", "dump", "backup"] });
    t.tool.resolve("psql:/b/dump.sql:12: NOTICE:  table \"x\" does not exist, skipping");
    await settle();
    expect(t.onDone).toHaveBeenCalledWith("Restored /b/dump.sql into shop");
    expect(t.onClose).toHaveBeenCalledTimes(1);
    expect(document.body.textContent).not.toContain("does not exist, skipping");
  });

  it.each([
    ["succeeds", undefined, ["Backed up shop to /b/out.sql"]],
    ["fails", "pg_dump: error: connection to server failed", ["pg_dump: error: connection to server failed", true]],
  ])("Cancel closes the dialog while the tool runs; when the tool then %s the done action says so", async (_, failure, done) => {
    const t = open({ mode: "backup" });
    t.onClose.mockImplementation(() => {
      mounted?.unmount();
      mounted = null;
    });
    click(buttonNamed("Start backup..."));
    await settle();
    click(buttonNamed("Cancel"));
    expect(t.onClose).toHaveBeenCalledTimes(1);
    expect(t.onDone).not.toHaveBeenCalled();
    if (failure === undefined) t.tool.resolve("");
    else t.tool.reject(failure);
    await settle();
    expect(t.onDone.mock.calls).toEqual([done]);
    // The dialog was gone: nothing else of the window is closed.
    expect(t.onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog open with the core's message after a failure, and after a cancelled file dialog", async () => {
    const cancelled = open({ mode: "backup", pick: null });
    click(buttonNamed("Start backup..."));
    await settle();
    expect(cancelled.api.backupDatabase).not.toHaveBeenCalled();
    expect(buttonNamed("Start backup...").disabled).toBe(false);
    mounted!.unmount();

    const t = open({ mode: "backup" });
    click(buttonNamed("Start backup..."));
    await settle();
    t.tool.reject("Could not find `pg_dump`. Install the PostgreSQL client tools, or set their folder under Settings → Backup tools.");
    await settle();
    expect($(".backup-error")!.textContent).toContain("Could not find `pg_dump`");
    expect(t.onDone).not.toHaveBeenCalled();
    expect(t.onClose).not.toHaveBeenCalled();
    expect(buttonNamed("Start backup...").disabled).toBe(false);
  });

  it("asks for the password of an ask profile only and names the target while it is typed", async () => {
    const ask = profile({ passwordMode: "ask", driver: "mysql", database: "" });
    const t = open({ mode: "restore", profiles: [ask], start: { ...ask, database: "current_db" } });
    expect($<HTMLSelectElement>("select[aria-label=Connection]")!.disabled).toBe(true);
    expect($("#backup-format")).toBeNull();
    expect($(".backup-note b")!.textContent).toBe("current_db");
    expect($(".backup-note")!.textContent).not.toContain("psql");
    typeText($<HTMLInputElement>("#backup-database")!, "");
    expect($(".backup-note b")!.textContent).toBe("the database");
    expect(buttonNamed("Choose file & restore...").disabled).toBe(true);
    typeText($<HTMLInputElement>("#backup-database")!, "crm");
    typeText($<HTMLInputElement>("#backup-password")!, "s3cret");
    click(buttonNamed("Choose file & restore..."));
    await settle();
    expect(t.api.restoreDatabase).toHaveBeenCalledWith({ ...ask, database: "" }, "s3cret", "crm", "/b/out.sql", null);
  });

  it("switching the profile takes that profile's database", () => {
    const a = profile();
    const b = profile({ id: "p2", name: "CRM", database: "crm" });
    open({ mode: "backup", profiles: [a, b], start: null });
    const list = $<HTMLSelectElement>("select[aria-label=Connection]")!;
    expect(list.disabled).toBe(false);
    expect($<HTMLInputElement>("#backup-database")!.value).toBe("shop");
    typeText(list, "p2");
    expect($<HTMLInputElement>("#backup-database")!.value).toBe("crm");
    expect($(".backup-note")).toBeNull();
  });
});
