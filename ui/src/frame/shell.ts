// The page's side of the window shell: application commands and the few window operations the page may
// use. Every call is a POST to the core's bridge scheme; the core answers with JSON, an error as a JSON
// string. Events from the core arrive through `window.__tabuloShellEvent(event, payloadJson)`, which the
// core calls with its arguments passed as values, never as script text.
//
// Large replies skip the response body: each call names a reply token of its own (random, one per call), and
// the core hands a large reply's text, in pieces and in order, to `window.__tabuloReply(token, piece)` before
// it answers the call with 202 and no body. The receiver is fixed (not writable, not replaceable) when this
// module loads and takes pieces only for a token that a call of this page is waiting for.

import { packQueryResults, packTablePage } from "../lib/tableData/packedPage";

export type Transport = (path: string, body: unknown) => Promise<unknown>;

const BRIDGE = "ipc://localhost/";

// Replies read as text and packed rather than parsed: a table page keeps its rows as the reply's text, which
// takes a fraction of the memory of one string object per cell.
const PACKED: Record<string, (text: string) => unknown> = { fetch_table: packTablePage, execute: packQueryResults };

const REPLY_TOKEN_HEADER = "X-Tabulo-Reply";
const HANDED_OVER = 202;

// Calls waiting for their reply, by token: the pieces of the reply's text taken so far.
const awaitedReplies = new Map<string, string[]>();

// Takes the next piece of a reply's text for a waiting call; false for anything else (the core then sends
// the reply as the body).
export function receiveReply(token: unknown, text: unknown): boolean {
  if (typeof token !== "string" || typeof text !== "string") return false;
  const pieces = awaitedReplies.get(token);
  if (!pieces) return false;
  pieces.push(text);
  return true;
}

function replyToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// The real transport: a fetch to the bridge. A non-2xx reply carries the error value.
export const fetchTransport: Transport = async (path, body) => {
  const token = replyToken();
  const pieces: string[] = [];
  awaitedReplies.set(token, pieces);
  try {
    const res = await fetch(BRIDGE + path, {
      method: "POST",
      headers: { "Content-Type": "application/json", [REPLY_TOKEN_HEADER]: token },
      body: JSON.stringify(body ?? {}),
    });
    const pack = Object.hasOwn(PACKED, path) ? PACKED[path] : undefined;
    if (res.status === HANDED_OVER) {
      if (pieces.length === 0) throw "the reply was lost on its way to the page";
      const text = pieces.length === 1 ? pieces[0] : pieces.join("");
      return pack ? pack(text) : (JSON.parse(text) as unknown);
    }
    if (pack && res.ok) return pack(await res.text());
    const value: unknown = await res.json();
    if (!res.ok) throw value;
    return value;
  } finally {
    awaitedReplies.delete(token);
  }
};

export type EventHandler = (payload: unknown) => void;

export class ShellBridge {
  private listeners = new Map<string, Set<EventHandler>>();
  private labelPromise: Promise<string> | null = null;

  constructor(private transport: Transport) {}

  // Invokes an application command by name with one object of camelCase arguments.
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.transport(encodeURIComponent(command), args) as Promise<T>;
  }

  // A window operation of the shell; the core refuses every operation outside the page's grant.
  shellCall<T = unknown>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.transport("shell/" + encodeURIComponent(operation), args) as Promise<T>;
  }

  // This window's label, as the core knows it.
  label(): Promise<string> {
    this.labelPromise ??= this.shellCall<string>("window.label");
    return this.labelPromise;
  }

  setTitle(title: string): Promise<void> {
    return this.shellCall("window.set_title", { title });
  }

  close(): Promise<void> {
    return this.shellCall("window.close");
  }

  startDragging(): Promise<void> {
    return this.shellCall("window.start_dragging");
  }

  // Sends `event` with `payload` to the page of the window `target`.
  emitTo(target: string, event: string, payload: unknown): Promise<void> {
    return this.shellCall("event.emit_to", { target, event, payload });
  }

  // Listens to an event from the core ("menu", or "window-focus" with true or false); returns the unlisten.
  listen(event: string, handler: EventHandler): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return () => {
      this.listeners.get(event)?.delete(handler);
    };
  }

  onFocusChanged(handler: (focused: boolean) => void): () => void {
    return this.listen("window-focus", (p) => handler(p === true));
  }

  // Called by the core. The payload comes as JSON text.
  deliver(event: string, payloadJson: string): void {
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }
}

declare global {
  interface Window {
    __tabuloShellEvent?: (event: string, payloadJson: string) => void;
    __tabuloReply?: (token: unknown, text: unknown) => boolean;
  }
}

// The large replies' receiver: defined once, so no other script can replace or wrap it.
export function installReplyReceiver(target: Window): void {
  if (target.__tabuloReply === receiveReply) return;
  Object.defineProperty(target, "__tabuloReply", { value: receiveReply, writable: false, configurable: false });
}

export const shell = new ShellBridge(fetchTransport);

export function installEventReceiver(target: Window, bridge: ShellBridge = shell): void {
  target.__tabuloShellEvent = (event, payloadJson) => bridge.deliver(event, payloadJson);
}
