// The dialogs a workspace window opens, one entry each: which slot it takes and how a request from a menu,
// the toolbar or an action opens it. Dialogs in different slots can be open together (Open Anything over a
// table's export, say); opening a dialog replaces the one in its slot. A new kind of dialog is one more entry
// in `DIALOG_KINDS` (and its view with its inputs in `DIALOG_HOSTS`, `ui/src/workspace/dialogHosts.tsx`).
//
//   OpenDialog, DialogKind, DialogsState, NO_DIALOGS, DIALOG_KINDS
//   openDialog(s, dialog), closeDialog(s, kind), dialogsShown(s)
//   DialogRequest, requestDialog(request, ctx) → the dialog to open, or null

/** An open dialog with what it was opened with. */
export type OpenDialog =
  | { kind: "settings"; startPage?: string }
  | { kind: "search" }
  | { kind: "export"; tables: string[] }
  | { kind: "importCsv"; table: string | null }
  | { kind: "importSql" }
  | { kind: "backup"; mode: "backup" | "restore" }
  | { kind: "openAnything" }
  | { kind: "schemaPicker" }
  /** The name asked for when saving a query tab's text. */
  | { kind: "saveQuery"; sql: string; name: string }
  /** Closing a tab with pending changes, or the tab that began the open transaction, asks first. */
  | { kind: "discardTab"; tabId: string; transaction?: boolean }
  /** Reconnecting while a transaction is open asks first: the new connection ends it. */
  | { kind: "reconnect" };

export type DialogKind = OpenDialog["kind"];

export type DialogSlot = "tool" | "openAnything" | "schemaPicker" | "saveQuery" | "question";

/** What a request to open a dialog knows of the window. */
export interface DialogContext {
  /** The current tab's table, if it is a table tab. */
  currentTable: string | null;
}

interface DialogKindRules<D extends OpenDialog> {
  slot: DialogSlot;
  /** The dialog a menu, toolbar or action request opens; absent: opened only by the window itself. */
  fromRequest?: (ctx: DialogContext, opts: { startPage?: string }) => D;
}

export const DIALOG_KINDS: { readonly [K in DialogKind]: DialogKindRules<Extract<OpenDialog, { kind: K }>> } = {
  settings: { slot: "tool", fromRequest: (_ctx, opts) => ({ kind: "settings", startPage: opts.startPage }) },
  search: { slot: "tool", fromRequest: () => ({ kind: "search" }) },
  export: { slot: "tool", fromRequest: (ctx) => ({ kind: "export", tables: ctx.currentTable ? [ctx.currentTable] : [] }) },
  importCsv: { slot: "tool", fromRequest: (ctx) => ({ kind: "importCsv", table: ctx.currentTable }) },
  importSql: { slot: "tool", fromRequest: () => ({ kind: "importSql" }) },
  backup: { slot: "tool", fromRequest: () => ({ kind: "backup", mode: "backup" }) },
  openAnything: { slot: "openAnything", fromRequest: () => ({ kind: "openAnything" }) },
  schemaPicker: { slot: "schemaPicker", fromRequest: () => ({ kind: "schemaPicker" }) },
  saveQuery: { slot: "saveQuery" },
  discardTab: { slot: "question" },
  reconnect: { slot: "question" },
};

export type DialogsState = Readonly<Partial<Record<DialogSlot, OpenDialog>>>;

export const NO_DIALOGS: DialogsState = {};

export function openDialog(s: DialogsState, dialog: OpenDialog): DialogsState {
  return { ...s, [DIALOG_KINDS[dialog.kind].slot]: dialog };
}

/** Closes the dialog of this kind; a slot holding another kind by now stays as it is. */
export function closeDialog(s: DialogsState, kind: DialogKind): DialogsState {
  const slot = DIALOG_KINDS[kind].slot;
  if (s[slot]?.kind !== kind) return s;
  const next = { ...s };
  delete next[slot];
  return next;
}

/** The open dialogs, bottom to top. */
export const dialogsShown = (s: DialogsState): OpenDialog[] =>
  (["question", "saveQuery", "tool", "openAnything", "schemaPicker"] as const).flatMap((slot) => (s[slot] ? [s[slot]] : []));

/** A request names a dialog kind, or "restore": the backup dialog in its restore mode. */
export type DialogRequest = Exclude<DialogKind, "saveQuery" | "discardTab" | "reconnect"> | "restore";

/** The dialog a request opens ("restore" is the backup dialog in its other mode). */
export function requestDialog(request: DialogRequest, ctx: DialogContext, opts: { startPage?: string } = {}): OpenDialog | null {
  if (request === "restore") return { kind: "backup", mode: "restore" };
  const from = DIALOG_KINDS[request].fromRequest as ((ctx: DialogContext, opts: { startPage?: string }) => OpenDialog) | undefined;
  return from ? from(ctx, opts) : null;
}
