// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import type { BackendApi } from "../frame/backend";
import { ShellBridge } from "../frame/shell";
import { newConnectionConfig } from "../lib/connections/connectionEditor";
import type { ConnectionConfig } from "../lib/types";
import { $, $$, buttonNamed, click, dblclick, mount, pressKey, settle, typeText, type Mounted } from "../testing/dom";
import { ConnectionForm } from "./ConnectionForm";
import { WelcomeWindow } from "./WelcomeWindow";

// A stand-in for the core's profile and session commands, keeping the profiles in memory.
function fakeCore(initial: ConnectionConfig[] = []) {
  const profiles = [...initial];
  let next = 1;
  const calls: [string, ...unknown[]][] = [];
  const api = {
    listConnections: vi.fn(async () => profiles.map((p) => ({ ...p, ssh: p.ssh ? { ...p.ssh } : null }))),
    saveConnection: vi.fn(async (config: ConnectionConfig, password?: string | null) => {
      calls.push(["save", config, password]);
      const saved = { ...config, id: config.id || `id-${next++}`, ssh: config.ssh ? { ...config.ssh } : null };
      if (saved.ssh) delete saved.ssh.password;
      const i = profiles.findIndex((p) => p.id === saved.id);
      if (i >= 0) profiles[i] = saved;
      else profiles.push(saved);
      return saved;
    }),
    testConnection: vi.fn(async (config: ConnectionConfig, password?: string | null) => {
      calls.push(["test", config, password]);
      return "16.4";
    }),
    connect: vi.fn(async (config: ConnectionConfig, password?: string | null) => {
      calls.push(["connect", config.id, password]);
      if (password === "wrong") throw 'ERROR: password authentication failed for user "app"';
      return { id: "s-1", connection: config, serverVersion: "16.4", schema: "public" };
    }),
    openWorkspace: vi.fn(async (sessionId: string, title: string) => {
      calls.push(["openWorkspace", sessionId, title]);
      return null;
    }),
    deleteConnection: vi.fn(async (id: string) => {
      calls.push(["delete", id]);
      profiles.splice(
        profiles.findIndex((p) => p.id === id),
        1,
      );
      return null;
    }),
    disconnect: vi.fn(async (sessionId: string) => {
      calls.push(["disconnect", sessionId]);
      return null;
    }),
    renameGroup: vi.fn(async () => null),
    copyConnectionUrl: vi.fn(async () => null),
    pickPath: vi.fn(async () => null),
  };
  return { api: api as unknown as BackendApi, calls, profiles };
}

/** A promise the test settles when it chooses. */
function gate() {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open };
}

/** Holds the core's next reply of `fn` until the returned gate opens. */
function holdNext(fn: unknown) {
  const g = gate();
  const mock = fn as Mock<(...args: unknown[]) => Promise<unknown>>;
  const real = mock.getMockImplementation()!;
  mock.mockImplementationOnce(async (...args: unknown[]) => {
    await g.opened;
    return real(...args);
  });
  return g;
}

const profile = (over: Partial<ConnectionConfig>): ConnectionConfig => ({ ...newConnectionConfig("postgres"), ...over });
const field = (id: string) => $<HTMLInputElement>(`#${id}`)!;
const dialogTitles = () => $$(".modal").map((m) => m.getAttribute("aria-label"));

let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("connection editor", () => {
  function openEditor(p: ConnectionConfig, password?: string) {
    const core = fakeCore();
    const onSaved = vi.fn();
    const onConnect = vi.fn();
    view = mount(
      <ConnectionForm profile={p} password={password} groups={["Prod"]} api={core.api} onClose={() => {}} onSaved={onSaved} onConnect={onConnect} />,
    );
    return { ...core, onSaved, onConnect };
  }

  it("keeps a stored password unless the field is typed in; erasing it sends the empty text", async () => {
    const e = openEditor(profile({ id: "p1", name: "Shop", database: "shop" }));
    expect(field("cf-password").placeholder).toBe("saved in keychain");
    click(buttonNamed("Save"));
    await settle();
    expect(e.calls[0]).toEqual(["save", expect.objectContaining({ id: "p1", name: "Shop" }), null]);
    typeText(field("cf-password"), "x");
    typeText(field("cf-password"), "");
    click(buttonNamed("Save"));
    await settle();
    expect(e.calls[1][2]).toBe("");
    expect(e.onSaved).toHaveBeenCalledTimes(2);
  });

  it("shows the newest action's status: a Test answering after a failed Save does not cover its error", async () => {
    const e = openEditor(profile({ id: "p1", name: "Shop" }));
    const test = holdNext(e.api.testConnection);
    click(buttonNamed("Test"));
    (e.api.saveConnection as Mock).mockImplementationOnce(async () => {
      throw "name already taken";
    });
    click(buttonNamed("Save"));
    await settle();
    test.open();
    await settle();
    expect($(".cf-status")!.textContent).toBe("name already taken");
  });

  it("asks for the password before testing an ask profile, and sends what was typed", async () => {
    const e = openEditor(profile({ name: "Ask", user: "app", passwordMode: "ask" }));
    expect(field("cf-password").disabled).toBe(true);
    click(buttonNamed("Test"));
    expect(dialogTitles()).toEqual(["PostgreSQL Connection", "Password for app@Ask"]);
    expect(e.calls).toEqual([]);
    const prompt = $$("input[type=password]").at(-1) as HTMLInputElement;
    typeText(prompt, "typed");
    // Enter submits the prompt only: the editor beneath does not take it as Connect.
    pressKey(prompt, "Enter");
    await settle();
    expect(e.calls).toEqual([["test", expect.objectContaining({ passwordMode: "ask" }), "typed"]]);
    expect($(".cf-status")!.textContent).toBe("Connection is OK — PostgreSQL 16.4");
    expect(dialogTitles()).toEqual(["PostgreSQL Connection"]);
    // Saving an ask profile sends no password, so the core drops a stored one.
    click(buttonNamed("Save"));
    await settle();
    expect(e.calls[1][2]).toBeNull();
  });

  it("saves once when Connect is pressed twice, then hands over the saved profile and the typed password", async () => {
    const e = openEditor(profile({ name: "", database: "", host: "db" }), "from-url");
    click(buttonNamed("Connect"));
    click(buttonNamed("Connect"));
    await settle();
    expect(e.calls.filter((c) => c[0] === "save")).toHaveLength(1);
    expect(e.onConnect).toHaveBeenCalledWith(expect.objectContaining({ id: "id-1", name: "db" }), "from-url");
  });

  it("connects on Enter in a text field, not in the bootstrap text", async () => {
    const e = openEditor(profile({ name: "x" }));
    // The Enter that ends an input method's composition, and a held Enter's repeats, connect nothing.
    for (const init of [{ isComposing: true }, { keyCode: 229 }, { repeat: true }]) pressKey(field("cf-host"), "Enter", init);
    await settle();
    expect(e.calls).toEqual([]);
    pressKey(field("cf-host"), "Enter");
    await settle();
    expect(e.onConnect).toHaveBeenCalledTimes(1);
    click(buttonNamed("Bootstrap commands..."));
    const area = $<HTMLTextAreaElement>(".bootstrap-text")!;
    expect(area.placeholder).toBe("SET search_path TO app, public;\nSET statement_timeout = '30s';");
    typeText(area, "SET x = 1;");
    pressKey(area, "Enter");
    await settle();
    expect(e.onConnect).toHaveBeenCalledTimes(1);
    // Escape closes the bootstrap dialog alone; the editor keeps the text.
    pressKey(window, "Escape");
    expect(dialogTitles()).toEqual(["PostgreSQL Connection"]);
    expect(buttonNamed("Bootstrap commands...").className).toBe("btn on");
  });

  it("says a port must be 1–65535 instead of sending one the core cannot read", async () => {
    const e = openEditor(profile({ name: "Shop" }));
    typeText(field("cf-port"), "70000");
    for (const name of ["Save", "Test", "Connect"]) {
      click(buttonNamed(name));
      await settle();
      expect($(".cf-status")!.textContent).toBe("The port must be 1–65535.");
    }
    expect(e.calls).toEqual([]);
    typeText(field("cf-port"), "6543");
    click(buttonNamed("Save"));
    await settle();
    expect(e.calls).toEqual([["save", expect.objectContaining({ port: 6543 }), null]]);
    expect($(".cf-status")!.textContent).toBe("");
  });

  it("sends the SSH settings as edited: key path dropped when the key is off, password only when typed", async () => {
    const e = openEditor(profile({ id: "p2", name: "t", ssh: { enabled: true, host: "b", port: 22, user: "u", keyPath: "~/.ssh/k", hostKey: "SHA256:abc" } }));
    expect(field("cf-ssh-password").placeholder).toBe("saved in keychain (if any)");
    click(buttonNamed("Forget"));
    click($("label.check input")!); // "Use SSH key" off
    expect(field("cf-ssh-password").placeholder).toBe("saved in keychain (if any)");
    click(buttonNamed("Save"));
    await settle();
    expect(e.calls[0][1]).toMatchObject({ ssh: { enabled: true, keyPath: null, hostKey: null } });
    expect((e.calls[0][1] as ConnectionConfig).ssh).not.toHaveProperty("password");
    typeText(field("cf-ssh-password"), "pw");
    click(buttonNamed("Over SSH"));
    expect($("#cf-ssh-host")).toBeNull();
    click(buttonNamed("Save"));
    await settle();
    expect(e.calls[1][1]).toMatchObject({ ssh: { enabled: false, host: "b", password: "pw" } });
  });
});

describe("connection window", () => {
  const shell = () => new ShellBridge(async () => null);
  let bridge = shell();

  async function openWindow(initial: ConnectionConfig[]) {
    const core = fakeCore(initial);
    bridge = shell();
    view = mount(<WelcomeWindow api={core.api} shell={bridge} />);
    await settle();
    return core;
  }
  /** Picks `label` in the context menu of the row at `index`. */
  function rowMenuItem(index: number, label: string) {
    act(() => void $$(".conn-row")[index].dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    click($$(".ctx-item").find((el) => el.textContent === label)!);
  }
  const rowNames = () => $$(".conn-row .conn-title").map((e) => e.textContent);

  it("prompts for an ask profile's password on Enter and connects with it, an empty one too", async () => {
    const core = await openWindow([profile({ id: "a", name: "Orders", user: "app", passwordMode: "ask" })]);
    pressKey(window, "ArrowDown");
    expect($(".conn-row.selected .conn-title")!.textContent).toBe("Orders");
    for (const init of [{ isComposing: true }, { keyCode: 229 }, { repeat: true }]) pressKey(window, "Enter", init);
    expect(dialogTitles()).toEqual([]);
    pressKey(window, "Enter");
    expect(dialogTitles()).toEqual(["Password for app@Orders"]);
    // Enter in the prompt connects once; the list beneath does not take the same key again.
    pressKey($("input[type=password]")!, "Enter");
    await settle();
    expect(core.calls).toEqual([
      ["connect", "a", ""],
      ["openWorkspace", "s-1", "Orders"],
    ]);
    expect(dialogTitles()).toEqual([]);
  });

  it("shows the core's error text when connecting fails, and clears the connecting mark", async () => {
    const core = await openWindow([profile({ id: "a", name: "Orders", user: "app", passwordMode: "ask" })]);
    dblclick($(".conn-row")!);
    typeText($<HTMLInputElement>("input[type=password]")!, "wrong");
    click(buttonNamed("Connect"));
    await settle();
    expect(dialogTitles()).toEqual(["Could not connect"]);
    expect($(".connect-error")!.textContent).toBe('ERROR: password authentication failed for user "app"');
    expect($(".conn-sub")!.textContent).toBe("127.0.0.1:5432 : —");
    expect(core.api.openWorkspace).not.toHaveBeenCalled();
  });

  it("creates a profile through the picker and editor, reloads and selects it", async () => {
    const core = await openWindow([]);
    expect($(".empty")!.textContent).toContain("No connections yet");
    pressKey(window, "n", { ctrlKey: true });
    expect($(".driver-picker")).not.toBeNull();
    dblclick($$(".driver-cell")[1]);
    expect(dialogTitles()).toEqual(["MySQL Connection"]);
    typeText(field("cf-name"), "<img src=x onerror=alert(1)>");
    click(buttonNamed("Save"));
    await settle();
    expect(core.profiles).toHaveLength(1);
    expect(rowNames()).toEqual(["<img src=x onerror=alert(1)>"]);
    expect($$(".conn-row img")).toHaveLength(0);
    expect($(".conn-row")!.className).toContain("selected");
  });

  it.each(["maria", "MariaDB"])("the driver picker finds the MySQL entry for %j, and Enter opens its editor", async (search) => {
    await openWindow([]);
    pressKey(window, "n", { ctrlKey: true });
    const input = $<HTMLInputElement>(".driver-picker input")!;
    typeText(input, search);
    expect($$(".driver-cell").map((c) => c.textContent)).toEqual(["MsMySQL"]);
    pressKey(input, "Enter");
    expect(dialogTitles()).toEqual(["MySQL Connection"]);
  });

  it.each(["Save", "Connect"])("a %s whose save ends after Cancel neither closes a newer dialog nor connects", async (button) => {
    const core = await openWindow([]);
    pressKey(window, "n", { ctrlKey: true });
    dblclick($$(".driver-cell")[0]);
    typeText(field("cf-name"), "Late");
    const held = holdNext(core.api.saveConnection);
    click(buttonNamed(button));
    click(buttonNamed("Cancel"));
    expect(dialogTitles()).toEqual([]);
    pressKey(window, ",", { ctrlKey: true });
    expect(dialogTitles()).toEqual(["Settings"]);
    held.open();
    await settle();
    expect(core.profiles.map((p) => p.name)).toEqual(["Late"]);
    expect(dialogTitles()).toEqual(["Settings"]);
    expect(core.api.connect).not.toHaveBeenCalled();
  });

  it("shows a failure arriving while another dialog is open as a notice, keeping that dialog and its edits", async () => {
    const core = await openWindow([profile({ id: "a", name: "Orders" }), profile({ id: "b", name: "Stock" })]);
    const held = gate();
    (core.api.connect as Mock).mockImplementationOnce(async () => {
      await held.opened;
      throw "timeout expired";
    });
    dblclick($(".conn-row")!);
    expect($(".conn-sub")!.textContent).toBe("Connecting…");
    rowMenuItem(1, "Edit...");
    typeText(field("cf-name"), "Stock (edited)");
    held.open();
    await settle();
    expect(dialogTitles()).toEqual(["PostgreSQL Connection"]);
    expect(field("cf-name").value).toBe("Stock (edited)");
    expect($(".toast.error")!.textContent).toBe("timeout expired");
    expect($(".conn-sub")!.textContent).not.toBe("Connecting…");
  });

  describe("keeps the SSH host key pinned by a connect", () => {
    const tunnel = { enabled: true, host: "bastion", port: 22, user: "u", keyPath: null, hostKey: null };
    // The core pins the server's key in the stored profile while connecting.
    function pinOnConnect(core: ReturnType<typeof fakeCore>, before: Promise<void> = Promise.resolve()) {
      (core.api.connect as Mock).mockImplementationOnce(async (config: ConnectionConfig) => {
        await before;
        const stored = core.profiles.find((p) => p.id === config.id)!;
        stored.ssh = { ...stored.ssh!, hostKey: "SHA256:pinned" };
        return { id: "s-1", connection: config, serverVersion: "16.4", schema: "public" };
      });
    }
    const row = (name: string) => $$(".conn-row").find((r) => r.querySelector(".conn-title")!.textContent === name)!;
    const savedSsh = (core: ReturnType<typeof fakeCore>) => (core.calls.filter((c) => c[0] === "save").at(-1)![1] as ConnectionConfig).ssh;

    it("when a move follows a connect whose window could not open", async () => {
      const core = await openWindow([profile({ id: "a", name: "Orders", ssh: { ...tunnel } }), profile({ id: "b", name: "Stock", group: "Prod" })]);
      pinOnConnect(core);
      (core.api.openWorkspace as Mock).mockRejectedValueOnce("no window");
      dblclick(row("Orders"));
      await settle();
      click(buttonNamed("OK"));
      act(() => void row("Orders").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      act(() => void $$(".ctx-item").find((el) => el.textContent?.startsWith("Move to group"))!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
      click($$(".ctx-item").find((el) => el.textContent === "Prod")!);
      await settle();
      expect(savedSsh(core)).toMatchObject({ hostKey: "SHA256:pinned" });
      expect(core.profiles[0]).toMatchObject({ group: "Prod", ssh: { hostKey: "SHA256:pinned" } });
    });

    it("when the move is chosen from a menu opened while the connect ran", async () => {
      const core = await openWindow([profile({ id: "a", name: "Orders", ssh: { ...tunnel } }), profile({ id: "b", name: "Stock", group: "Prod" })]);
      const held = gate();
      pinOnConnect(core, held.opened);
      dblclick(row("Orders"));
      act(() => void row("Orders").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
      held.open();
      await settle();
      act(() => void $$(".ctx-item").find((el) => el.textContent?.startsWith("Move to group"))!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
      click($$(".ctx-item").find((el) => el.textContent === "Prod")!);
      await settle();
      expect(savedSsh(core)).toMatchObject({ hostKey: "SHA256:pinned" });
    });

    it("when the editor was opened while the connect ran, unless the key is forgotten there", async () => {
      const core = await openWindow([profile({ id: "a", name: "Orders", ssh: { ...tunnel } })]);
      const held = gate();
      pinOnConnect(core, held.opened);
      dblclick(row("Orders"));
      rowMenuItem(0, "Edit...");
      typeText(field("cf-name"), "Orders 2");
      expect($(".cf-hostkey")).toBeNull();
      held.open();
      await settle();
      expect($(".cf-hostkey")!.textContent).toBe("SHA256:pinned");
      click(buttonNamed("Save"));
      await settle();
      expect(savedSsh(core)).toMatchObject({ hostKey: "SHA256:pinned" });
      expect(core.profiles[0].name).toBe("Orders 2");

      rowMenuItem(0, "Edit...");
      click(buttonNamed("Forget"));
      click(buttonNamed("Save"));
      await settle();
      expect(savedSsh(core)).toMatchObject({ hostKey: null });
    });
  });

  it("selects a profile saved by Connect even when the reload after the connect answers first", async () => {
    const core = await openWindow([profile({ id: "a", name: "A" })]);
    pressKey(window, "n", { ctrlKey: true });
    dblclick($$(".driver-cell")[0]);
    typeText(field("cf-name"), "B");
    const slowList = holdNext(core.api.listConnections);
    click(buttonNamed("Connect"));
    await settle();
    expect(core.calls.map((c) => c[0])).toEqual(["save", "connect", "openWorkspace"]);
    slowList.open();
    await settle();
    expect($(".conn-row.selected .conn-title")!.textContent).toBe("B");
  });

  it("deletes with Ctrl+Delete only after confirming", async () => {
    const core = await openWindow([profile({ id: "a", name: "A" }), profile({ id: "b", name: "B" })]);
    pressKey(window, "ArrowDown");
    pressKey(window, "ArrowDown");
    pressKey(window, "Delete", { ctrlKey: true });
    expect(dialogTitles()).toEqual(["Delete connection?"]);
    expect(core.api.deleteConnection).not.toHaveBeenCalled();
    click(buttonNamed("Delete"));
    await settle();
    expect(core.calls).toEqual([["delete", "b"]]);
    expect(rowNames()).toEqual(["A"]);
  });

  it("releases the new session when its window cannot be opened", async () => {
    const core = await openWindow([profile({ id: "a", name: "Orders" })]);
    (core.api.openWorkspace as ReturnType<typeof vi.fn>).mockRejectedValueOnce("a window with label `ws-s-1` already exists");
    dblclick($(".conn-row")!);
    await settle();
    expect(core.calls).toEqual([
      ["connect", "a", null],
      ["disconnect", "s-1"],
    ]);
    expect($(".connect-error")!.textContent).toBe("a window with label `ws-s-1` already exists");
  });

  it("shows the core's error when a list action fails instead of passing it over", async () => {
    const core = await openWindow([profile({ id: "a", name: "A" })]);
    (core.api.deleteConnection as ReturnType<typeof vi.fn>).mockRejectedValueOnce("Permission denied");
    pressKey(window, "ArrowDown");
    pressKey(window, "Delete", { ctrlKey: true });
    click(buttonNamed("Delete"));
    await settle();
    expect($(".toast.error")!.textContent).toBe("Permission denied");
    expect(dialogTitles()).toEqual(["Delete connection?"]);
    expect(rowNames()).toEqual(["A"]);
  });

  it("shows a stored setting its list does not offer as it is, not as the list's first entry", async () => {
    const { settingsStore } = await import("../settings/store");
    localStorage.setItem("tabulo.settings", JSON.stringify({ csvDelimiter: ":" }));
    settingsStore.handleStorageEvent("tabulo.settings");
    await openWindow([]);
    pressKey(window, ",", { ctrlKey: true });
    click($$("[role=tab]").find((t) => t.textContent === "Table Data")!);
    const csv = $$(".settings-grid select").at(-1) as HTMLSelectElement;
    expect([csv.value, csv.selectedOptions[0]?.textContent]).toEqual([":", ":"]);
    localStorage.removeItem("tabulo.settings");
    settingsStore.handleStorageEvent("tabulo.settings");
  });

  it("backs up the selected profile's database from the menu, and restores from the side button", async () => {
    const core = await openWindow([profile({ id: "a", name: "A", database: "shop" }), profile({ id: "b", name: "B", database: "crm" })]);
    const api = core.api as unknown as Record<string, Mock>;
    api.pickPath = vi.fn(async () => "/b/crm.sql");
    api.backupDatabase = vi.fn(async () => "pg_dump: warning: something the user need not read");
    api.restoreDatabase = vi.fn(async () => null);
    pressKey(window, "ArrowDown");
    pressKey(window, "ArrowDown");
    act(() => void bridge.deliver("menu", JSON.stringify("backup")));
    expect(dialogTitles()).toEqual(["Backup database"]);
    expect($<HTMLSelectElement>("select[aria-label=Connection]")!.value).toBe("b");
    expect(field("backup-database").value).toBe("crm");
    click(buttonNamed("Start backup..."));
    await settle();
    expect(api.backupDatabase).toHaveBeenCalledWith(expect.objectContaining({ id: "b" }), null, "crm", "/b/crm.sql", false, null);
    expect(dialogTitles()).toEqual([]);
    expect($(".toast")!.textContent).toBe("Backed up crm to /b/crm.sql");

    click(buttonNamed("Restore database..."));
    expect(dialogTitles()).toEqual(["Restore database"]);
    expect($(".backup-note b")!.textContent).toBe("crm");
  });

  it("acts on the menu ids settings and new_connection and ignores the rest", async () => {
    const bridge = shell();
    const core = fakeCore([]);
    view = mount(<WelcomeWindow api={core.api} shell={bridge} />);
    await settle();
    const deliver = (id: string) => void bridge.deliver("menu", JSON.stringify(id));
    const { act } = await import("react");
    act(() => deliver("close_tab"));
    expect(dialogTitles()).toEqual([]);
    act(() => deliver("settings"));
    expect(dialogTitles()).toEqual(["Settings"]);
    act(() => deliver("new_connection"));
    expect($(".driver-picker")).not.toBeNull();
    expect(dialogTitles()).toHaveLength(1);
  });
});
