// The workspace window's session as a state machine: start-up (connecting, failed, ready), the schema list and
// the current schema with its objects, schema switches one at a time, reconnects, safe mode and the loading
// counter. The window feeds it the events below as commands answer; every rule about which answer still
// counts lives here.
//
//   SessionState, initialSession(), sessionReducer(s, event), SessionEvent
//   switchDecision(s, name, pending) → "ignore" | "refuse" | "go"
//   NO_OBJECTS
//
// Start-up: "read" (the session) → "schemas" (its list) → an optional start-up switch → "shown" (the schema).
// A switch: "switchStarted" → "switchEnded" (ok or not). Objects: "objectsAsked" → "objectsAnswered"; an
// answer counts only while its schema is current and no newer answer has been shown.

import type { SchemaObjects, SessionInfo } from "../types";

export const NO_OBJECTS: SchemaObjects = { tables: [], views: [], functions: [] };

export type Boot = { state: "connecting" } | { state: "failed"; error: string } | { state: "ready" };

export interface SessionState {
  boot: Boot;
  info: SessionInfo | null;
  schemas: string[];
  /** The schema the window shows ("" until start-up has chosen one). */
  schema: string;
  objects: SchemaObjects;
  /** The number of the newest objects request and of the answer shown. */
  objectsAsked: number;
  objectsShown: number;
  safeMode: boolean;
  /** Work under way; the progress bar runs while it is above 0. */
  loading: number;
  /** The schema a switch is waiting on the connection for; one switch at a time. */
  switching: string | null;
}

export const initialSession = (): SessionState => ({
  boot: { state: "connecting" },
  info: null,
  schemas: [],
  schema: "",
  objects: NO_OBJECTS,
  objectsAsked: 0,
  objectsShown: 0,
  safeMode: false,
  loading: 0,
  switching: null,
});

export type SessionEvent =
  /** The session was read: the window is ready; a production profile starts in safe mode. */
  | { type: "read"; info: SessionInfo }
  | { type: "failed"; error: string }
  | { type: "schemas"; list: string[] }
  /** A switch asked of the connection; the start-up switch is not counted as loading. */
  | { type: "switchStarted"; name: string; startup?: boolean }
  /** The switch's answer; a successful one shows its schema. */
  | { type: "switchEnded"; name: string; ok: boolean; startup?: boolean }
  /** The window shows this schema (start-up's choice, or the one a reconnect ended in). */
  | { type: "shown"; name: string }
  | { type: "reconnected"; info: SessionInfo }
  | { type: "objectsAsked" }
  /** `objects` null: the request failed. `seq` is the request's number, `schema` the schema asked for. */
  | { type: "objectsAnswered"; seq: number; schema: string; objects: SchemaObjects | null }
  | { type: "loading"; delta: number }
  | { type: "safeMode"; on: boolean };

const loadingBy = (s: SessionState, delta: number): SessionState => ({ ...s, loading: Math.max(0, s.loading + delta) });

function show(s: SessionState, name: string): SessionState {
  return name === s.schema ? s : { ...s, schema: name, objects: NO_OBJECTS };
}

export function sessionReducer(s: SessionState, e: SessionEvent): SessionState {
  switch (e.type) {
    case "read":
      return { ...s, info: e.info, safeMode: e.info.connection.tag === "production", boot: { state: "ready" } };
    case "failed":
      return { ...s, boot: { state: "failed", error: e.error } };
    case "schemas":
      return { ...s, schemas: e.list };
    case "switchStarted":
      return { ...(e.startup ? s : loadingBy(s, 1)), switching: e.name };
    case "switchEnded": {
      const ended = { ...(e.startup ? s : loadingBy(s, -1)), switching: null };
      return e.ok && !e.startup ? show(ended, e.name) : ended;
    }
    case "shown":
      return show(s, e.name);
    case "reconnected":
      // The new connection could not always go back to the schema in use: the window shows the one it has.
      return e.info.schema !== "" ? show({ ...s, info: e.info }, e.info.schema) : { ...s, info: e.info };
    case "objectsAsked":
      return { ...loadingBy(s, 1), objectsAsked: s.objectsAsked + 1 };
    case "objectsAnswered": {
      const done = loadingBy(s, -1);
      // An answer for a schema that is no longer current, or older than one already shown, is dropped.
      if (e.objects === null || e.schema !== s.schema || e.seq <= s.objectsShown) return done;
      return { ...done, objects: e.objects, objectsShown: e.seq };
    }
    case "loading":
      return loadingBy(s, e.delta);
    case "safeMode":
      return e.on === s.safeMode ? s : { ...s, safeMode: e.on };
  }
}

/**
 * Whether a switch to `name` goes ahead: not to the schema shown nor while another switch waits ("ignore"), not
 * while tabs hold pending changes ("refuse": the user is told).
 */
export function switchDecision(s: SessionState, name: string, pending: number): "ignore" | "refuse" | "go" {
  if (name === s.schema || s.switching !== null) return "ignore";
  if (pending > 0) return "refuse";
  return "go";
}
