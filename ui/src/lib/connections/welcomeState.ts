// The connection window's state as one reducer: the profile list and its loads, the search, the selected and
// the connecting profile, the groups made here and the folded ones, the one open dialog, the open context menu
// and the notice. Pure: the window runs the commands and reports their outcomes as events; it starts a list
// load whenever `load.seq` changes and writes the two group lists to storage whenever they change.
//
//   load     only the newest load's reply is taken (an older one landing later is dropped); a row to select
//            after a save waits for that reply, so a newer load does not lose it
//   dialog   at most one; opening one replaces the one open
//   notice   a message for the window's notice; `seq` tells a new one from the one shown

import type { BackupMode } from "../backup/backupDialog";
import type { ConnectionConfig } from "../types";
import {
  addUiGroup,
  keyboardOrder,
  moveSelection,
  removeUiGroup,
  renameUiGroup,
  sections,
  toggleCollapsed,
  welcomeMenuAction,
} from "./connectionList";

export type WelcomeDialog =
  | { kind: "driverPicker"; group: string }
  | { kind: "urlImport"; group: string }
  | { kind: "editor"; profile: ConnectionConfig; password?: string }
  | { kind: "groupName"; current: string }
  | { kind: "password"; profile: ConnectionConfig }
  | { kind: "settings" }
  | { kind: "backup"; mode: BackupMode }
  | { kind: "delete"; profile: ConnectionConfig }
  | { kind: "connectFailure"; message: string };

/** The open context menu: where it was asked for and what it is about. */
export interface WelcomeMenu {
  x: number;
  y: number;
  target: { kind: "row"; id: string } | { kind: "group"; name: string };
}

export interface WelcomeState {
  /** As the core lists them, in its order; empty until the first reply. */
  profiles: ConnectionConfig[];
  search: string;
  selected: string | null;
  /** The profile a connect is under way for; shown only. */
  connecting: string | null;
  uiGroups: string[];
  collapsed: string[];
  dialog: WelcomeDialog | null;
  menu: WelcomeMenu | null;
  load: { seq: number; select: string | null };
  notice: { text: string; error: boolean; seq: number } | null;
}

export type WelcomeEvent =
  | { type: "reload"; select?: string }
  | { type: "loaded"; seq: number; profiles: ConnectionConfig[] }
  | { type: "search"; text: string }
  | { type: "select"; id: string }
  | { type: "arrow"; dir: "up" | "down" }
  | { type: "menuId"; id: string }
  | { type: "openDialog"; dialog: WelcomeDialog }
  | { type: "closeDialog" }
  | { type: "openMenu"; menu: WelcomeMenu }
  | { type: "closeMenu" }
  | { type: "deleteAsked" }
  | { type: "connectStarted"; id: string }
  | { type: "connectFailed"; message: string }
  | { type: "connectEnded"; id: string }
  | { type: "groupToggled"; name: string }
  | { type: "groupCreated"; name: string }
  | { type: "groupRenamed"; from: string; to: string }
  | { type: "groupDeleted"; name: string }
  | { type: "deleted" }
  | { type: "saved"; id: string; close: boolean }
  | { type: "notice"; text: string; error?: boolean };

export function initialWelcomeState(uiGroups: string[], collapsed: string[]): WelcomeState {
  return {
    profiles: [],
    search: "",
    selected: null,
    connecting: null,
    uiGroups,
    collapsed,
    dialog: null,
    menu: null,
    load: { seq: 1, select: null },
    notice: null,
  };
}

/** The sections the list shows now. */
export const shownSections = (s: WelcomeState) => sections(s.profiles, s.uiGroups, s.search);

/** The profiles the arrow keys walk through: the sections' profiles without those of folded groups. */
export const keyOrder = (s: WelcomeState) => keyboardOrder(shownSections(s), s.collapsed);

/** The selected profile when the keys may act on it (it is in the key order), else null. */
export function keyTarget(s: WelcomeState): ConnectionConfig | null {
  if (s.selected === null || !keyOrder(s).includes(s.selected)) return null;
  return s.profiles.find((p) => p.id === s.selected) ?? null;
}

/** The list's newest copy of a profile (a connect may have pinned a host key since a menu was opened on it). */
export const latestCopy = (s: WelcomeState, p: ConnectionConfig) => s.profiles.find((x) => x.id === p.id) ?? p;

const reload = (s: WelcomeState, select: string | null = s.load.select): WelcomeState => ({
  ...s,
  load: { seq: s.load.seq + 1, select },
});

const notice = (s: WelcomeState, text: string, error: boolean): WelcomeState => ({
  ...s,
  notice: { text, error, seq: (s.notice?.seq ?? 0) + 1 },
});

export function welcomeReducer(s: WelcomeState, e: WelcomeEvent): WelcomeState {
  switch (e.type) {
    case "reload":
      return reload(s, e.select ?? s.load.select);
    case "loaded": {
      if (e.seq !== s.load.seq) return s;
      const profiles = Array.isArray(e.profiles) ? e.profiles : [];
      return { ...s, profiles, selected: s.load.select ?? s.selected, load: { ...s.load, select: null } };
    }
    case "search":
      return { ...s, search: e.text };
    case "select":
      return s.selected === e.id ? s : { ...s, selected: e.id };
    case "arrow": {
      const next = moveSelection(keyOrder(s), s.selected, e.dir);
      return next === null || next === s.selected ? s : { ...s, selected: next };
    }
    case "menuId": {
      const action = welcomeMenuAction(e.id);
      if (action === "settings") return { ...s, dialog: { kind: "settings" } };
      if (action === "driverPicker") return { ...s, dialog: { kind: "driverPicker", group: "" } };
      if (action === "backup" || action === "restore") return { ...s, dialog: { kind: "backup", mode: action } };
      return s;
    }
    case "openDialog":
      return { ...s, dialog: e.dialog };
    case "closeDialog":
      return s.dialog === null ? s : { ...s, dialog: null };
    case "openMenu": {
      const id = e.menu.target.kind === "row" ? e.menu.target.id : null;
      return { ...s, menu: e.menu, selected: id ?? s.selected };
    }
    case "closeMenu":
      return s.menu === null ? s : { ...s, menu: null };
    case "deleteAsked": {
      const p = keyTarget(s);
      return p ? { ...s, dialog: { kind: "delete", profile: p } } : s;
    }

    case "connectStarted":
      return { ...s, dialog: null, connecting: e.id };
    case "connectFailed":
      // A dialog opened while the connect ran (an editor with unsaved edits, say) is not thrown away.
      return s.dialog === null ? { ...s, dialog: { kind: "connectFailure", message: e.message } } : notice(s, e.message, true);
    case "connectEnded":
      // Connecting may have pinned the SSH host key in the stored profile: a later save from this window's
      // copy must not write the old key back.
      return reload({ ...s, connecting: s.connecting === e.id ? null : s.connecting });

    case "groupToggled":
      return { ...s, collapsed: toggleCollapsed(s.collapsed, e.name) };
    case "groupCreated":
      return { ...s, uiGroups: addUiGroup(s.uiGroups, e.name), dialog: null };
    case "groupRenamed":
      return reload({
        ...s,
        uiGroups: renameUiGroup(s.uiGroups, e.from, e.to),
        collapsed: renameUiGroup(s.collapsed, e.from, e.to),
        dialog: null,
      });
    case "groupDeleted":
      return reload({ ...s, uiGroups: removeUiGroup(s.uiGroups, e.name), collapsed: removeUiGroup(s.collapsed, e.name) });

    case "deleted":
      return reload({ ...s, dialog: null });
    case "saved":
      return reload(e.close ? { ...s, dialog: null } : s, e.id);
    case "notice":
      return notice(s, e.text, e.error === true);
  }
}
