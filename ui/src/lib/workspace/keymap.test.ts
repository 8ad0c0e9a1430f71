import { describe, expect, it } from "vitest";
import { matchKey, tabForNumber, type KeyContext, type KeyPress } from "./keymap";

/** "ctrl+shift+z" and the like; the character is the last part, the code derived for brackets and the period. */
function press(spec: string, key?: string): KeyPress {
  const parts = spec.split("+");
  const last = parts.at(-1)!;
  const codes: Record<string, string> = { "[": "BracketLeft", "]": "BracketRight", ".": "Period" };
  return {
    key: key ?? last,
    code: codes[last] ?? `Key${last.toUpperCase()}`,
    ctrl: parts.includes("ctrl"),
    meta: parts.includes("meta"),
    alt: parts.includes("alt"),
    shift: parts.includes("shift"),
  };
}

const base: KeyContext = { inEditor: false, inField: false, tabKind: "table", mac: false };
const editor: KeyContext = { ...base, inEditor: true, inField: true, tabKind: "query" };
const field: KeyContext = { ...base, inField: true };
const query: KeyContext = { ...base, tabKind: "query" };

describe("matchKey", () => {
  it.each<[string, KeyPress, KeyContext, ReturnType<typeof matchKey>]>([
    ["Ctrl+Alt+[ shows the data", press("ctrl+alt+[", "“"), base, { action: "show_data" }],
    ["Ctrl+Alt+] shows the structure", press("ctrl+alt+]", "‘"), base, { action: "show_structure" }],
    ["⌘+Ctrl+] on a Mac shows the structure", press("meta+ctrl+]"), { ...base, mac: true }, { action: "show_structure" }],
    ["Ctrl+[ is the previous tab, in the editor too", press("ctrl+["), editor, { action: "prev_tab" }],
    ["⌘+] is the next tab", press("meta+]"), base, { action: "next_tab" }],
    ["Ctrl+S commits outside the editor", press("ctrl+s"), base, { action: "commit" }],
    ["Ctrl+S in the editor is the editor's", press("ctrl+s"), editor, null],
    ["Ctrl+Shift+S is not taken", press("ctrl+shift+s", "S"), base, null],
    ["Ctrl+R reloads", press("ctrl+r"), editor, { action: "reload" }],
    ["Ctrl+Shift+R reloads the workspace", press("ctrl+shift+r", "R"), base, { action: "reload_workspace" }],
    ["Ctrl+T", press("ctrl+t"), base, { action: "new_query" }],
    ["Ctrl+W", press("ctrl+w"), base, { action: "close_tab" }],
    ["Ctrl+P in the editor too", press("ctrl+p"), editor, { action: "open_anything" }],
    ["Ctrl+K", press("ctrl+k"), base, { action: "open_database" }],
    ["Ctrl+K in the editor is the editor's", press("ctrl+k"), editor, null],
    ["Ctrl+,", press("ctrl+,"), base, { action: "settings" }],
    ["Ctrl+O", press("ctrl+o"), base, { action: "open_sql" }],
    ["Ctrl+Shift+O is not taken", press("ctrl+shift+o", "O"), base, null],
    ["Ctrl+J", press("ctrl+j"), base, { action: "ask_ai" }],
    ["Ctrl+F in a table tab", press("ctrl+f"), base, { action: "find" }],
    ["Ctrl+F in a query tab is left to the menu", press("ctrl+f"), query, null],
    ["Ctrl+I in a table tab", press("ctrl+i"), field, { action: "add_row" }],
    ["Ctrl+I in the editor", press("ctrl+i"), editor, null],
    ["Ctrl+D outside fields", press("ctrl+d"), base, { action: "duplicate_rows" }],
    ["Ctrl+D in a field", press("ctrl+d"), field, null],
    ["Ctrl+Z outside fields", press("ctrl+z"), base, { action: "undo" }],
    ["Ctrl+Shift+Z outside fields", press("ctrl+shift+z", "Z"), base, { action: "redo" }],
    ["Ctrl+Z in a text field is the field's", press("ctrl+z"), field, null],
    ["Ctrl+Z in a query tab is not the map's", press("ctrl+z"), query, null],
    ["Ctrl+=", press("ctrl+="), base, { action: "font_bigger" }],
    ["Ctrl++", press("ctrl+shift+=", "+"), base, { action: "font_bigger" }],
    ["Ctrl+-", press("ctrl+-"), base, { action: "font_smaller" }],
    ["Ctrl+Shift+E", press("ctrl+shift+e", "E"), base, { action: "toggle_console" }],
    ["Ctrl+E alone", press("ctrl+e"), base, null],
    ["Ctrl+0", press("ctrl+0"), base, { action: "toggle_sidebar" }],
    ["Ctrl+Shift+. gives >", press("ctrl+shift+.", ">"), base, { action: "toggle_details" }],
    ["Ctrl+3 goes to the third tab", press("ctrl+3"), base, { tab: 3 }],
    ["Ctrl+Shift+1 does nothing", press("ctrl+shift+1", "!"), base, null],
    ["Ctrl+N is the menu's", press("ctrl+n"), base, null],
    ["no Ctrl or ⌘: nothing", press("s"), base, null],
  ])("%s", (_name, k, ctx, expected) => expect(matchKey(k, ctx)).toEqual(expected));
});

describe("tabForNumber", () => {
  it.each([
    [9, "c"],
    [3, "c"],
    [1, "a"],
    [5, null],
  ])("%d of three tabs", (n, tab) => expect(tabForNumber(["a", "b", "c"], n)).toBe(tab));
});
