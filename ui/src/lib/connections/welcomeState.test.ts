import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../types";
import { newConnectionConfig } from "./connectionEditor";
import { initialWelcomeState, keyOrder, keyTarget, welcomeReducer, type WelcomeEvent, type WelcomeState } from "./welcomeState";

const profile = (id: string, name: string, group = ""): ConnectionConfig => ({ ...newConnectionConfig("postgres", group), id, name });
const run = (s: WelcomeState, ...events: WelcomeEvent[]) => events.reduce(welcomeReducer, s);
const fresh = (uiGroups: string[] = [], collapsed: string[] = []) => initialWelcomeState(uiGroups, collapsed);
const listed = (s: WelcomeState, profiles: ConnectionConfig[]) => run(s, { type: "loaded", seq: s.load.seq, profiles });

describe("connection window: the list loads", () => {
  it("takes only the newest load's reply, and selects a saved row once the load that counts answers", () => {
    const s = fresh();
    expect(s.load.seq).toBe(1);
    const older = s.load.seq;
    // Saved in the editor: the next load selects it, also when a newer load (a focus change) overtakes it.
    const t = run(s, { type: "saved", id: "b", close: true }, { type: "reload" });
    expect(t.load).toEqual({ seq: 3, select: "b" });
    expect(run(t, { type: "loaded", seq: older, profiles: [profile("a", "A")] })).toBe(t);
    const u = listed(t, [profile("a", "A"), profile("b", "B")]);
    expect([u.profiles.length, u.selected, u.load.select]).toEqual([2, "b", null]);
    // The overtaken load answering last changes nothing.
    expect(run(u, { type: "loaded", seq: 2, profiles: [] })).toBe(u);
    // A failed load gives the empty list and keeps the selection.
    expect(listed(run(u, { type: "reload" }), []).profiles).toEqual([]);
  });
});

describe("connection window: connecting", () => {
  const base = listed(fresh(), [profile("a", "A"), profile("b", "B")]);

  it("closes the dialog and marks the profile; a failure opens its dialog, or a notice over another dialog", () => {
    const s = run(base, { type: "openDialog", dialog: { kind: "password", profile: profile("a", "A") } }, { type: "connectStarted", id: "a" });
    expect([s.dialog, s.connecting]).toEqual([null, "a"]);
    const failed = run(s, { type: "connectFailed", message: "timeout expired" });
    expect(failed.dialog).toEqual({ kind: "connectFailure", message: "timeout expired" });
    const editing = run(s, { type: "openDialog", dialog: { kind: "editor", profile: profile("b", "B") } }, { type: "connectFailed", message: "timeout expired" });
    expect(editing.dialog?.kind).toBe("editor");
    expect(editing.notice).toEqual({ text: "timeout expired", error: true, seq: 1 });
    expect(run(editing, { type: "notice", text: "Connection URL copied" }).notice).toEqual({ text: "Connection URL copied", error: false, seq: 2 });
  });

  it("clears only its own connecting mark when it ends, and reloads the list for a pinned host key", () => {
    const s = run(base, { type: "connectStarted", id: "a" }, { type: "connectStarted", id: "b" }, { type: "connectEnded", id: "a" });
    expect(s.connecting).toBe("b");
    expect(s.load.seq).toBe(base.load.seq + 1);
    expect(run(s, { type: "connectEnded", id: "b" }).connecting).toBeNull();
  });
});

describe("connection window: menu ids and dialogs", () => {
  it.each([
    ["settings", { kind: "settings" }],
    ["new_connection", { kind: "driverPicker", group: "" }],
    ["backup", { kind: "backup", mode: "backup" }],
    ["restore", { kind: "backup", mode: "restore" }],
    ["close_tab", { kind: "delete" }],
    ["connections", { kind: "delete" }],
  ])("%s", (id, dialog) => {
    // Over an open dialog, which an acted-on id replaces and an ignored one keeps.
    const open = run(fresh(), { type: "openDialog", dialog: { kind: "delete", profile: profile("a", "A") } });
    expect(run(open, { type: "menuId", id }).dialog).toMatchObject(dialog);
  });
});

describe("connection window: keys and groups", () => {
  const profiles = [profile("a", "A"), profile("b", "B", "Prod"), profile("c", "C", "Archive")];

  it("walks the rows the list shows, skipping folded groups, and deletes only such a row", () => {
    let s = listed(fresh([], ["Prod"]), profiles);
    expect(keyOrder(s)).toEqual(["a", "c"]);
    s = run(s, { type: "arrow", dir: "down" }, { type: "arrow", dir: "down" }, { type: "arrow", dir: "down" });
    expect(s.selected).toBe("c");
    expect(keyTarget(s)?.name).toBe("C");
    // A row of a folded group selected by a right click is not a key target.
    s = run(s, { type: "openMenu", menu: { x: 1, y: 2, target: { kind: "row", id: "b" } } });
    expect([s.selected, keyTarget(s)]).toEqual(["b", null]);
    expect(run(s, { type: "closeMenu" }, { type: "deleteAsked" }).dialog).toBeNull();
    s = run(s, { type: "groupToggled", name: "Prod" }, { type: "closeMenu" }, { type: "deleteAsked" });
    expect(s.dialog).toMatchObject({ kind: "delete", profile: { id: "b" } });
  });

  it("keeps the groups made here through a rename and a delete, with their folds", () => {
    let s = listed(fresh(["Prod", "Empty"], ["Prod"]), profiles);
    s = run(s, { type: "openDialog", dialog: { kind: "groupName", current: "" } }, { type: "groupCreated", name: "  New  " });
    expect([s.uiGroups, s.dialog]).toEqual([["Prod", "Empty", "New"], null]);
    const seq = s.load.seq;
    s = run(s, { type: "groupRenamed", from: "Prod", to: "Live" });
    expect([s.uiGroups, s.collapsed, s.load.seq]).toEqual([["Live", "Empty", "New"], ["Live"], seq + 1]);
    s = run(s, { type: "groupDeleted", name: "Live" });
    expect([s.uiGroups, s.collapsed]).toEqual([["Empty", "New"], []]);
  });
});
