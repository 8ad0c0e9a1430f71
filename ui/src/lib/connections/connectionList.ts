// The connection window's list: groups, search, sections, keyboard order and the small texts and profile
// changes its actions make. Groups live in two places: the profiles' own `group` field and the window's list
// of groups made here (kept under "tabulo.groups"), so an empty group stays until it is deleted.
//
//   allGroups(uiGroups, profiles), visibleProfiles(profiles, search), sections(profiles, uiGroups, search)
//   keyboardOrder(sections, collapsed), moveSelection(order, selectedId, "up" | "down")
//   rowSubtitle(profile, connecting), hasColorBar(color), duplicateProfile(p), moveToGroup(p, group)
//   addUiGroup, renameUiGroup, removeUiGroup, toggleCollapsed      lists of names, returned anew
//   deleteConfirmText(name), copyUrlNotice(withPassword), needsPasswordPrompt(profile, password)
//   welcomeMenuAction(menuId), isImeOrRepeat(keyEvent)

import type { ConnectionConfig } from "../types";

type Compare = (a: string, b: string) => number;
const localeCompare: Compare = (a, b) => a.localeCompare(b);

export function allGroups(uiGroups: readonly string[], profiles: readonly ConnectionConfig[], compare = localeCompare): string[] {
  const set = new Set(uiGroups.filter((g) => g !== ""));
  for (const p of profiles) if (p.group !== "") set.add(p.group);
  return [...set].sort(compare);
}

export function visibleProfiles(profiles: readonly ConnectionConfig[], search: string, compare = localeCompare): ConnectionConfig[] {
  const needle = search.toLowerCase();
  const shown =
    search === ""
      ? profiles.slice()
      : profiles.filter((p) => [p.name, p.host, p.database, p.tag].join(" ").toLowerCase().includes(needle));
  return shown.sort((a, b) => compare(a.name, b.name));
}

export interface Section {
  /** "" for the ungrouped section, which has no header. */
  group: string;
  profiles: ConnectionConfig[];
}

/** The ungrouped section first, then one per group; while searching, groups without a match are left out. */
export function sections(
  profiles: readonly ConnectionConfig[],
  uiGroups: readonly string[],
  search: string,
  compare = localeCompare,
): Section[] {
  const visible = visibleProfiles(profiles, search, compare);
  const out: Section[] = [{ group: "", profiles: visible.filter((p) => p.group === "") }];
  for (const group of allGroups(uiGroups, profiles, compare)) {
    const inGroup = visible.filter((p) => p.group === group);
    if (search !== "" && inGroup.length === 0) continue;
    out.push({ group, profiles: inGroup });
  }
  return out;
}

export function keyboardOrder(list: readonly Section[], collapsed: readonly string[]): string[] {
  return list.filter((s) => s.group === "" || !collapsed.includes(s.group)).flatMap((s) => s.profiles.map((p) => p.id));
}

/** Arrow keys: the first profile when none (or a hidden one) is selected; the ends stay selected. */
export function moveSelection(order: readonly string[], selectedId: string | null, dir: "up" | "down"): string | null {
  if (order.length === 0) return selectedId;
  const i = selectedId === null ? -1 : order.indexOf(selectedId);
  if (i < 0) return order[0];
  return order[Math.max(0, Math.min(order.length - 1, i + (dir === "down" ? 1 : -1)))];
}

export function rowSubtitle(p: ConnectionConfig, connecting: boolean): string {
  if (connecting) return "Connecting…";
  return `${p.host}${p.port !== 0 ? `:${p.port}` : ""} : ${p.database || "—"}`;
}

export const hasColorBar = (color: string) => /^#[0-9a-f]{3,8}$/i.test(color);

/** A copy to be saved as a new profile; the core gives it a new id, so no stored password comes along. */
export const duplicateProfile = (p: ConnectionConfig): ConnectionConfig => ({
  ...p,
  id: "",
  name: `${p.name} copy`,
  ssh: p.ssh ? { ...p.ssh } : null,
});

export const moveToGroup = (p: ConnectionConfig, group: string): ConnectionConfig => ({ ...p, group });

export function addUiGroup(list: readonly string[], name: string): string[] {
  const n = name.trim();
  return n === "" || list.includes(n) ? list.slice() : [...list, n];
}

export function renameUiGroup(list: readonly string[], from: string, to: string): string[] {
  if (!list.includes(from)) return list.slice();
  const out = list.map((g) => (g === from ? to : g));
  return out.filter((g, i) => g !== "" && out.indexOf(g) === i);
}

export const removeUiGroup = (list: readonly string[], name: string) => list.filter((g) => g !== name);

export const toggleCollapsed = (list: readonly string[], name: string) =>
  list.includes(name) ? list.filter((g) => g !== name) : [...list, name];

export const deleteConfirmText = (name: string) =>
  `“${name}” and its saved password will be removed. Your database is not touched.`;

export const copyUrlNotice = (withPassword: boolean) =>
  withPassword ? "Connection URL (with password) copied" : "Connection URL copied";

/** The connect flow asks for the password of an "ask" profile it has none for (an empty text counts as one). */
export const needsPasswordPrompt = (p: Pick<ConnectionConfig, "passwordMode">, password: string | null | undefined) =>
  p.passwordMode === "ask" && (password === null || password === undefined);

export type WelcomeAction = "settings" | "driverPicker" | "backup" | "restore";

export function welcomeMenuAction(menuId: string): WelcomeAction | null {
  switch (menuId) {
    case "settings":
      return "settings";
    case "new_connection":
      return "driverPicker";
    case "backup":
    case "restore":
      return menuId;
  }
  return null;
}

/**
 * A key press that must not start an action: one that belongs to an input method (WebKit reports the Enter
 * ending a composition with key code 229 and `isComposing` already false) or a held key's repeat.
 */
export const isImeOrRepeat = (ev: Pick<KeyboardEvent, "isComposing" | "keyCode" | "repeat">) =>
  ev.isComposing || ev.keyCode === 229 || ev.repeat;
