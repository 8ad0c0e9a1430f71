// The workspace window's own keyboard map: which key press with Ctrl or ⌘ means which action. The first row
// that matches wins; a key no row matches is left to the menu's accelerators (Ctrl+N among them).
//
//   KeyPress, KeyContext, KeyMatch
//   matchKey(press, ctx) → {action} | {tab: n} | null
//   keyPressOf(event)

import type { TabKind } from "./tabKinds";

export interface KeyPress {
  /** The character the key produces (KeyboardEvent.key). */
  key: string;
  /** The physical key (KeyboardEvent.code). */
  code: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  shift: boolean;
}

export interface KeyContext {
  /** The focus is inside the code editor. */
  inEditor: boolean;
  /** The focus is in an input, a text area, a drop-down list or the code editor. */
  inField: boolean;
  tabKind: TabKind | null;
  mac: boolean;
}

/** An action id, or the tab with this number (1 to 9; 9 is the last tab). */
export type KeyMatch = { action: string } | { tab: number } | null;

export function matchKey(k: KeyPress, ctx: KeyContext): KeyMatch {
  if (!k.ctrl && !k.meta) return null;
  const act = (action: string): KeyMatch => ({ action });
  // The brackets go by the physical key: with Alt (or a Mac's ⌘ and Ctrl together) their character changes.
  if (k.code === "BracketLeft" || k.code === "BracketRight") {
    const left = k.code === "BracketLeft";
    const views = ctx.mac ? k.meta && k.ctrl : k.ctrl && k.alt;
    if (views) return act(left ? "show_data" : "show_structure");
    if (!k.alt) return act(left ? "prev_tab" : "next_tab");
    return null;
  }
  const table = ctx.tabKind === "table";
  const key = k.key.toLowerCase();
  switch (key) {
    case "s":
      return !ctx.inEditor && !k.shift ? act("commit") : null;
    case "r":
      return act(k.shift ? "reload_workspace" : "reload");
    case "t":
      return act("new_query");
    case "w":
      return act("close_tab");
    case "p":
      return act("open_anything");
    case "k":
      return ctx.inEditor ? null : act("open_database");
    case ",":
      return act("settings");
    case "o":
      return k.shift ? null : act("open_sql");
    case "j":
      return act("ask_ai");
    case "f":
      return !ctx.inEditor && table ? act("find") : null;
    case "i":
      return !ctx.inEditor && table ? act("add_row") : null;
    case "d":
      return !ctx.inField && table ? act("duplicate_rows") : null;
    case "z":
      return !ctx.inField && table ? act(k.shift ? "redo" : "undo") : null;
    case "=":
    case "+":
      return act("font_bigger");
    case "-":
      return act("font_smaller");
    case "e":
      return k.shift ? act("toggle_console") : null;
    case "0":
      return act("toggle_sidebar");
  }
  // With Shift held the period key gives ">" on common layouts.
  if ((key === "." || key === ">") && k.shift) return act("toggle_details");
  if (/^[1-9]$/.test(key) && !k.shift) return { tab: Number(key) };
  return null;
}

export const keyPressOf = (ev: KeyboardEvent): KeyPress => ({
  key: ev.key,
  code: ev.code,
  ctrl: ev.ctrlKey,
  meta: ev.metaKey,
  alt: ev.altKey,
  shift: ev.shiftKey,
});

/** The tab a number key goes to: 1 to 8 by position, 9 the last; null when there is none. */
export function tabForNumber<T>(tabs: readonly T[], n: number): T | null {
  if (n === 9) return tabs.at(-1) ?? null;
  return tabs[n - 1] ?? null;
}
