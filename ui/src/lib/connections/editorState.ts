// The connection editor's state as one reducer: the profile as edited, the two password fields and whether
// they were touched, the SSH key switch, the dialogs over the editor, and the status line with the Save and
// Test under way. Pure: a Save or Test asked for becomes a request in the state (what to send, with its number);
// the editor sends it and reports the answer with that number.
//
//   status   belongs to the newest Save or Test: an older one's answer arriving later is dropped
//   saving   one at a time: a second Save (or Connect) while one runs is refused, so a new profile is not
//            saved twice
//   over     the bootstrap commands or the Test's password prompt, over the editor

import type { ConnectionConfig, SshConfig } from "../types";
import { passwordToSend, portProblem, profileToSend, savePassword, testOkMessage, testPassword, toggleOverSsh } from "./connectionEditor";

export type EditorStatus = { text: string; ok: boolean } | null;

export interface SaveRequest {
  seq: number;
  /** What follows a save that succeeded: close the editor, or connect with the saved profile. */
  then: "close" | "connect";
  profile: ConnectionConfig;
  password: string | null;
  /** The password a Connect hands on. */
  connectPassword: string | null;
}

export interface TestRequest {
  seq: number;
  profile: ConnectionConfig;
  password: string | null;
}

export interface EditorState {
  profile: ConnectionConfig;
  password: string;
  passwordTouched: boolean;
  sshPassword: string;
  sshPasswordTouched: boolean;
  useSshKey: boolean;
  /** The user forgot the pinned host key: a newer stored key no longer replaces the edited one. */
  hostKeyForgotten: boolean;
  over: "bootstrap" | "testPrompt" | null;
  status: EditorStatus;
  statusSeq: number;
  saving: SaveRequest | null;
  testing: TestRequest | null;
}

export type EditorEvent =
  | { type: "edit"; change: Partial<ConnectionConfig> }
  | { type: "editSsh"; change: Partial<SshConfig> }
  | { type: "passwordTyped"; text: string }
  | { type: "sshPasswordTyped"; text: string }
  | { type: "useSshKey"; on: boolean }
  | { type: "overSsh" }
  | { type: "forgetHostKey" }
  /** The newest stored copy's host key (a connect may have pinned one since the editor opened). */
  | { type: "storedHostKey"; key: string | null | undefined }
  | { type: "bootstrapOpened" }
  | { type: "overClosed" }
  | { type: "saveAsked"; then: "close" | "connect" }
  | { type: "saved"; seq: number; id: string }
  | { type: "saveFailed"; seq: number; error: string }
  | { type: "testAsked" }
  | { type: "testPromptSubmitted"; password: string }
  | { type: "tested"; seq: number; version: string }
  | { type: "testFailed"; seq: number; error: string };

/** A profile to edit, with a password handed in by a URL import (which counts as typed). */
export function initialEditorState(profile: ConnectionConfig, handedIn = ""): EditorState {
  return {
    profile,
    password: handedIn,
    passwordTouched: handedIn !== "",
    sshPassword: "",
    sshPasswordTouched: false,
    useSshKey: !!profile.ssh?.keyPath,
    hostKeyForgotten: false,
    over: null,
    status: null,
    statusSeq: 0,
    saving: null,
    testing: null,
  };
}

/** The profile Test, Save and Connect send. */
export const editorProfileToSend = (s: EditorState) =>
  profileToSend(s.profile, { useSshKey: s.useSshKey, sshPasswordTouched: s.sshPasswordTouched, sshPassword: s.sshPassword });

/** The status line now: "Testing…" while a test runs, else the newest message. */
export function statusLine(s: EditorState): { text: string; kind: "muted" | "ok" | "error" } | null {
  if (s.testing) return { text: "Testing…", kind: "muted" };
  return s.status ? { text: s.status.text, kind: s.status.ok ? "ok" : "error" } : null;
}

/** A new owner of the status line, showing `status`. */
const claim = (s: EditorState, status: EditorStatus): EditorState => ({ ...s, status, statusSeq: s.statusSeq + 1 });
/** The answer of request `seq`, shown only while that request still owns the status line. */
const answer = (s: EditorState, seq: number, status: EditorStatus): EditorState => (seq === s.statusSeq ? { ...s, status } : s);

/** A profile the core would refuse to read (a port out of range) is stopped here, with a message saying why. */
function refused(s: EditorState): EditorState | null {
  const problem = portProblem(s.profile);
  return problem ? claim(s, { text: problem, ok: false }) : null;
}

function startTest(s: EditorState, password: string | null): EditorState {
  const next = claim(s, null);
  return { ...next, testing: { seq: next.statusSeq, profile: editorProfileToSend(s), password } };
}

export function editorReducer(s: EditorState, e: EditorEvent): EditorState {
  switch (e.type) {
    case "edit":
      return { ...s, profile: { ...s.profile, ...e.change } };
    case "editSsh":
      return s.profile.ssh ? { ...s, profile: { ...s.profile, ssh: { ...s.profile.ssh, ...e.change } } } : s;
    case "passwordTyped":
      return { ...s, password: e.text, passwordTouched: true };
    case "sshPasswordTyped":
      return { ...s, sshPassword: e.text, sshPasswordTouched: true };
    case "useSshKey":
      return { ...s, useSshKey: e.on };
    case "overSsh":
      return { ...s, profile: toggleOverSsh(s.profile) };
    case "forgetHostKey":
      return s.profile.ssh ? { ...s, hostKeyForgotten: true, profile: { ...s.profile, ssh: { ...s.profile.ssh, hostKey: null } } } : s;
    case "storedHostKey": {
      const ssh = s.profile.ssh;
      if (e.key === undefined || s.hostKeyForgotten || !ssh || ssh.hostKey === e.key) return s;
      return { ...s, profile: { ...s.profile, ssh: { ...ssh, hostKey: e.key } } };
    }
    case "bootstrapOpened":
      return { ...s, over: "bootstrap" };
    case "overClosed":
      return s.over === null ? s : { ...s, over: null };

    case "saveAsked": {
      if (s.saving) return s;
      const stop = refused(s);
      if (stop) return stop;
      const next = claim(s, null);
      const saving: SaveRequest = {
        seq: next.statusSeq,
        then: e.then,
        profile: editorProfileToSend(s),
        password: savePassword(s.profile, s.passwordTouched, s.password),
        connectPassword: passwordToSend(s.passwordTouched, s.password),
      };
      return { ...next, saving };
    }
    case "saved":
      if (s.saving?.seq !== e.seq) return s;
      return { ...s, saving: null, profile: { ...s.profile, id: e.id } };
    case "saveFailed":
      if (s.saving?.seq !== e.seq) return s;
      return answer({ ...s, saving: null }, e.seq, { text: e.error, ok: false });

    case "testAsked": {
      if (s.testing) return s;
      const stop = refused(s);
      if (stop) return stop;
      // An "ask" profile with no password typed asks for one first, instead of testing without any.
      const t = testPassword(s.profile, s.passwordTouched, s.password);
      return t.prompt ? { ...s, over: "testPrompt" } : startTest(s, t.password);
    }
    case "testPromptSubmitted":
      return s.over === "testPrompt" && !s.testing ? startTest({ ...s, over: null }, e.password) : s;
    case "tested": {
      if (s.testing?.seq !== e.seq) return s;
      const ok = testOkMessage(s.testing.profile.driver, e.version, s.testing.profile.ssh?.enabled === true);
      return answer({ ...s, testing: null }, e.seq, { text: ok, ok: true });
    }
    case "testFailed":
      if (s.testing?.seq !== e.seq) return s;
      return answer({ ...s, testing: null }, e.seq, { text: e.error, ok: false });
  }
}
