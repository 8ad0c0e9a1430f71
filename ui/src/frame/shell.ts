// The page's side of the window shell: application commands and the few window operations the page may
// use. Every call is a POST to the core's bridge scheme; the core answers with JSON, an error as a JSON
// string. Events from the core arrive through `window.__tabuloShellEvent(event, payloadJson)`, which the
// core calls with its arguments passed as values, never as script text.

import { packQueryResults, packTablePage } from "../lib/tableData/packedPage";

export type Transport = (path: string, body: unknown) => Promise<unknown>;

const BRIDGE = "ipc://localhost/";

// Replies read as text and packed rather than parsed: a table page keeps its rows as the reply's text, which
// takes a fraction of the memory of one string object per cell.
const PACKED: Record<string, (text: string) => unknown> = { fetch_table: packTablePage, execute: packQueryResults };

// The real transport: a fetch to the bridge. A non-2xx reply carries the error value.
export const fetchTransport: Transport = async (path, body) => {
  const res = await fetch(BRIDGE + path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
  });
  const pack = Object.hasOwn(PACKED, path) ? PACKED[path] : undefined;
  if (pack && res.ok) return pack(await res.text());
  const value: unknown = await res.json();
  if (!res.ok) throw value;
  return value;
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
  }
}

export const shell = new ShellBridge(fetchTransport);

export function installEventReceiver(target: Window, bridge: ShellBridge = shell): void {
  target.__tabuloShellEvent = (event, payloadJson) => bridge.deliver(event, payloadJson);
}
