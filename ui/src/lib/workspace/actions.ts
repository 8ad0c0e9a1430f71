// What each application-menu action does in a workspace window. The window resolves an action id, with where
// the keyboard focus is and what the current tab is, to one effect, and then carries it out.
//
//   Focus, ActionContext, Effect, DialogKind
//   resolveAction(id, ctx) → Effect | null     null: the id means nothing here
//   focusOf(element)                           where the keyboard focus is, for the context
//   fontChange(settings, tabKind, delta)       the settings change of font_bigger / font_smaller

import { clampFontSize } from "../settings/settingsStore";
import type { DialogRequest } from "./dialogs";
import type { TabKind } from "./tabs";

/** "editor": inside the code editor; "field": another input element or a text area; "none": elsewhere. */
export type Focus = "editor" | "field" | "none";

/** A dialog an action asks for (see `requestDialog`). */
export type DialogKind = DialogRequest;

export type WorkspaceOp =
  | "new_connection"
  | "open_sql"
  | "new_query"
  | "close_tab"
  | "next_tab"
  | "prev_tab"
  | "reload_objects"
  | "reconnect"
  | "disconnect"
  | "users";

export type Effect =
  /** An operation of the current tab (nothing when the tab lacks it). */
  | { kind: "tab"; op: string }
  /** The web view's own undo or redo in the focused field. */
  | { kind: "native"; command: "undo" | "redo" }
  | { kind: "panel"; panel: "left" | "bottom" | "right" }
  | { kind: "font"; delta: 1 | -1 }
  | { kind: "singleton"; tab: "overview" | "processes" | "ai" }
  | { kind: "dialog"; dialog: DialogKind }
  | { kind: "workspace"; op: WorkspaceOp };

export interface ActionContext {
  focus: Focus;
  /** The current tab's kind, or null with no current tab. */
  tabKind: TabKind | null;
  /** The operations the current tab registered. */
  tabOps: ReadonlySet<string>;
  /** The `cmdTOpens` setting. */
  cmdTOpens: string;
}

const tab = (op: string): Effect => ({ kind: "tab", op });
const ws = (op: WorkspaceOp): Effect => ({ kind: "workspace", op });
const dialog = (d: DialogKind): Effect => ({ kind: "dialog", dialog: d });

export function resolveAction(id: string, ctx: ActionContext): Effect | null {
  const inField = ctx.focus !== "none";
  switch (id) {
    case "settings":
      return dialog("settings");
    case "new_connection":
    case "open_sql":
    case "close_tab":
    case "next_tab":
    case "prev_tab":
    case "reconnect":
    case "disconnect":
    case "users":
      return ws(id);
    case "new_query":
      return ctx.cmdTOpens === "database" ? dialog("schemaPicker") : ws("new_query");
    case "import_csv":
      return dialog("importCsv");
    case "import_sql":
      return dialog("importSql");
    case "export":
      return dialog("export");
    case "backup":
    case "restore":
      return dialog(id);
    case "undo":
    case "redo":
      return inField ? { kind: "native", command: id } : tab(id);
    case "commit":
      if (ctx.focus === "editor") return tab("save");
      return tab(ctx.tabOps.has("commit") ? "commit" : "save");
    case "discard":
    case "preview":
      return tab(id);
    case "add_row":
      return tab(ctx.focus === "editor" ? "beautify" : "insertRow");
    case "duplicate_rows":
      return inField ? null : tab("duplicate");
    case "find":
      return tab(ctx.tabKind === "query" ? "find" : "toggleFilters");
    case "toggle_sidebar":
      return { kind: "panel", panel: "left" };
    case "toggle_console":
      return { kind: "panel", panel: "bottom" };
    case "toggle_details":
      return { kind: "panel", panel: "right" };
    case "font_bigger":
      return { kind: "font", delta: 1 };
    case "font_smaller":
      return { kind: "font", delta: -1 };
    case "open_anything":
      return dialog("openAnything");
    case "open_database":
      return dialog("schemaPicker");
    case "show_data":
      return tab("showData");
    case "show_structure":
      return tab("showStructure");
    case "run_current":
      return tab("runCurrent");
    case "run_all":
      return tab("runAll");
    case "reload":
      return ctx.tabOps.has("reload") ? tab("reload") : ws("reload_objects");
    case "reload_workspace":
      return ws("reload_objects");
    case "overview":
    case "processes":
      return { kind: "singleton", tab: id };
    case "ask_ai":
      return { kind: "singleton", tab: "ai" };
    case "search_db":
      return dialog("search");
    default:
      return null;
  }
}

/** Where the keyboard focus is: the code editor, another text entry or list, or elsewhere. */
export function focusOf(el: Element | null): Focus {
  if (!el || typeof el.closest !== "function") return "none";
  if (el.closest(".cm-editor")) return "editor";
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA") return "field";
  return "none";
}

/** One font step: the editor's size in a query tab, the grid's anywhere else. */
export function fontChange(
  settings: { editorFontSize: number; gridFontSize: number },
  tabKind: TabKind | null,
  delta: number,
): { editorFontSize: number } | { gridFontSize: number } {
  if (tabKind === "query") return { editorFontSize: clampFontSize("editor", settings.editorFontSize + delta) };
  return { gridFontSize: clampFontSize("grid", settings.gridFontSize + delta) };
}
