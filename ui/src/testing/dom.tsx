// Rendering React views into happy-dom for component tests: a root per test, real DOM events.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  render(node: ReactNode): void;
  unmount(): void;
}

export function mount(node: ReactNode): Mounted {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root: Root = createRoot(host);
  act(() => root.render(node));
  return {
    render: (n) => act(() => root.render(n)),
    unmount: () => {
      act(() => root.unmount());
      host.remove();
      document.body.innerHTML = "";
    },
  };
}

/**
 * A fresh React root in a fresh element for every test of the calling file, unmounted and removed after it
 * (with whatever the test left in the document). `prepare` sets the element up before the root is made.
 */
export function rootPerTest(prepare?: (host: HTMLDivElement) => void): { readonly root: Root } {
  const current = {} as { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    current.host = document.createElement("div");
    prepare?.(current.host);
    document.body.appendChild(current.host);
    current.root = createRoot(current.host);
  });
  afterEach(() => {
    act(() => current.root.unmount());
    current.host.remove();
    document.body.innerHTML = "";
  });
  return current;
}

/** Lets pending promises (command replies) settle and React render their results. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

export const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T | null;
export const $$ = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];

export function buttonNamed(text: string): HTMLButtonElement {
  const b = $$("button").find((el) => el.textContent === text);
  if (!b) throw new Error(`no button ${text}`);
  return b as HTMLButtonElement;
}

export function click(el: Element): void {
  act(() => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
}

export function dblclick(el: Element): void {
  act(() => void el.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
}

/** Types `value` into a text field the way React sees a user's edit. */
export function typeText(el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string): void {
  const proto = Object.getPrototypeOf(el) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, "value")?.set;
  act(() => {
    setter?.call(el, value);
    el.dispatchEvent(new Event(el.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
  });
}

export function pressKey(target: EventTarget, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const ev = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(ev));
  return ev;
}
