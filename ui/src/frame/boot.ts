// Page start-up pieces that need no framework: routing by window label, the fatal text and the page-wide
// handlers.

export type Route = { kind: "workspace"; sessionId: string } | { kind: "welcome" };

// A label that begins with "ws-" is a workspace window; its session id is the rest of the label.
export function routeForLabel(label: string): Route {
  if (label.startsWith("ws-")) return { kind: "workspace", sessionId: label.slice(3) };
  return { kind: "welcome" };
}

export function fatalTextOf(error: unknown, fallback?: string): string {
  if (error instanceof Error && error.stack) return error.stack;
  if (fallback !== undefined && fallback !== "") return fallback;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Shows `text` in place of the page, but only while nothing has been rendered into the root yet.
export function showFatal(root: HTMLElement | null, text: string): void {
  if (!root || root.childNodes.length > 0) return;
  const pre = root.ownerDocument.createElement("pre");
  pre.textContent = text;
  pre.style.color = "#ff5a52";
  pre.style.padding = "40px";
  pre.style.whiteSpace = "pre-wrap";
  pre.style.overflowWrap = "anywhere";
  pre.style.margin = "0";
  root.replaceChildren(pre);
}

function isTextEntry(el: Element): boolean {
  const tag = el.tagName;
  if (tag === "TEXTAREA") return true;
  if (tag === "INPUT") {
    const type = (el as HTMLInputElement).type;
    return !["button", "checkbox", "radio", "submit", "reset", "file", "image", "color", "range"].includes(type);
  }
  return (el as HTMLElement).isContentEditable === true;
}

// The page's own menus are its only context menus, except inside text fields and the SQL editor.
export function allowsNativeContextMenu(target: EventTarget | null): boolean {
  const el = target as Element | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.closest(".cm-editor")) return true;
  const entry = el.closest("input, textarea, [contenteditable]");
  return entry !== null && isTextEntry(entry);
}

// Text entry gets no autocorrection, capitalisation, completion or spell-checking.
export function quietTextEntry(target: EventTarget | null): void {
  const el = target as HTMLElement | null;
  if (!el || typeof el.setAttribute !== "function" || !isTextEntry(el)) return;
  el.setAttribute("autocorrect", "off");
  el.setAttribute("autocapitalize", "off");
  el.setAttribute("autocomplete", "off");
  el.setAttribute("spellcheck", "false");
}

export function installPageHandlers(win: Window, root: HTMLElement | null): void {
  win.addEventListener("error", (ev: ErrorEvent) => {
    showFatal(root, fatalTextOf(ev.error, ev.message));
  });
  win.addEventListener("unhandledrejection", (ev: PromiseRejectionEvent) => {
    console.error("unhandled rejection", ev.reason);
  });
  win.document.addEventListener("focusin", (ev) => quietTextEntry(ev.target), true);
  win.document.addEventListener("contextmenu", (ev) => {
    if (!allowsNativeContextMenu(ev.target)) ev.preventDefault();
  });
}
