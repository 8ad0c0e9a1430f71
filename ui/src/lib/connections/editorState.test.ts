import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../types";
import { newConnectionConfig } from "./connectionEditor";
import { editorReducer, initialEditorState, statusLine, type EditorEvent, type EditorState } from "./editorState";

const profile = (over: Partial<ConnectionConfig> = {}): ConnectionConfig => ({ ...newConnectionConfig("postgres"), name: "Shop", ...over });
const run = (s: EditorState, ...events: EditorEvent[]) => events.reduce(editorReducer, s);
const tunnel = { enabled: true, host: "bastion", port: 22, user: "u", keyPath: "~/.ssh/k", hostKey: "SHA256:old" };

describe("connection editor: Save and Test", () => {
  it("saves one at a time, with the password only when typed, and takes the saved id", () => {
    const s = run(initialEditorState(profile({ id: "p1" })), { type: "saveAsked", then: "close" });
    expect(s.saving).toMatchObject({ seq: 1, then: "close", password: null, connectPassword: null, profile: { id: "p1" } });
    expect(run(s, { type: "saveAsked", then: "connect" })).toBe(s);
    const typed = run(initialEditorState(profile()), { type: "passwordTyped", text: "pw" }, { type: "saveAsked", then: "connect" });
    expect(typed.saving).toMatchObject({ password: "pw", connectPassword: "pw" });
    const done = run(typed, { type: "saved", seq: typed.saving!.seq, id: "new-id" });
    expect([done.saving, done.profile.id, done.status]).toEqual([null, "new-id", null]);
    // An "ask" profile saves no password (the core drops a stored one) but connects with the typed one.
    const ask = run(typed, { type: "saved", seq: 1, id: "x" }, { type: "edit", change: { passwordMode: "ask" } }, { type: "saveAsked", then: "connect" });
    expect(ask.saving).toMatchObject({ password: null, connectPassword: "pw" });
  });

  it("shows the newest action's answer: an older Test answering after a failed Save does not cover its error", () => {
    const s = run(initialEditorState(profile()), { type: "testAsked" }, { type: "saveAsked", then: "close" });
    expect(statusLine(s)).toEqual({ text: "Testing…", kind: "muted" });
    const t = run(s, { type: "saveFailed", seq: s.saving!.seq, error: "name already taken" }, { type: "tested", seq: s.testing!.seq, version: "16.4" });
    expect([t.testing, t.saving]).toEqual([null, null]);
    expect(statusLine(t)).toEqual({ text: "name already taken", kind: "error" });
    const ok = run(t, { type: "edit", change: { ssh: { ...tunnel } } }, { type: "testAsked" });
    expect(statusLine(run(ok, { type: "tested", seq: ok.testing!.seq, version: "16.4" }))).toEqual({
      text: "Connection is OK — PostgreSQL 16.4 (over SSH)",
      kind: "ok",
    });
  });

  it("asks for an ask profile's password before testing, and tests with what was typed", () => {
    const s = run(initialEditorState(profile({ passwordMode: "ask" })), { type: "testAsked" });
    expect([s.over, s.testing]).toEqual(["testPrompt", null]);
    expect(run(s, { type: "overClosed" }).over).toBeNull();
    const t = run(s, { type: "testPromptSubmitted", password: "" });
    expect([t.over, t.testing?.password]).toEqual([null, ""]);
  });

  it.each([
    ["a port above 65535", { port: 70000 }, "The port must be 1–65535."],
    ["an SSH port above 65535", { ssh: { ...tunnel, port: 99999 } }, "The SSH port must be 1–65535."],
  ])("refuses %s with a message instead of sending it", (_, over, message) => {
    for (const e of [{ type: "saveAsked", then: "connect" }, { type: "testAsked" }] as EditorEvent[]) {
      const s = run(initialEditorState(profile({ passwordMode: "ask", ...over })), e);
      expect([s.saving, s.testing, s.over]).toEqual([null, null, null]);
      expect(statusLine(s)).toEqual({ text: message, kind: "error" });
    }
    // The empty field (0, the driver's default port) and the highest port are sent.
    for (const port of [0, 65535]) expect(run(initialEditorState(profile({ port })), { type: "saveAsked", then: "close" }).saving).not.toBeNull();
  });
});

describe("connection editor: SSH settings", () => {
  it("sends the key path only with the key switched on, and the SSH password only when typed", () => {
    const s = run(initialEditorState(profile({ id: "p", ssh: { ...tunnel } })), { type: "useSshKey", on: false }, { type: "saveAsked", then: "close" });
    expect(s.saving!.profile.ssh).toEqual({ ...tunnel, keyPath: null });
    const t = run(s, { type: "saved", seq: 1, id: "p" }, { type: "sshPasswordTyped", text: "" }, { type: "overSsh" }, { type: "saveAsked", then: "close" });
    expect(t.saving!.profile.ssh).toEqual({ ...tunnel, keyPath: null, enabled: false, password: "" });
  });

  it("follows a host key pinned meanwhile until the user forgets it", () => {
    let s = initialEditorState(profile({ id: "p", ssh: { ...tunnel } }));
    s = run(s, { type: "storedHostKey", key: undefined }, { type: "storedHostKey", key: "SHA256:pinned" });
    expect(s.profile.ssh?.hostKey).toBe("SHA256:pinned");
    s = run(s, { type: "forgetHostKey" }, { type: "storedHostKey", key: "SHA256:later" });
    expect(s.profile.ssh?.hostKey).toBeNull();
  });
});
