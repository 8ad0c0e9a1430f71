// The workspace's side panels: which are shown and their sizes, stored under "tabulo.panels" and shared by all
// workspace windows (each reads it when it opens).
//
//   PANELS_KEY, PanelLayout, PANEL_DEFAULTS, PANEL_LIMITS
//   loadPanels(storage)            the stored record merged field by field with the defaults
//   clampPanel(field, px)          a size within its dragging limits

import { loadJson } from "../settings/settingsStore";
import type { StorageLike } from "../types";

export const PANELS_KEY = "tabulo.panels";

export interface PanelLayout {
  left: boolean;
  bottom: boolean;
  right: boolean;
  leftW: number;
  rightW: number;
  bottomH: number;
}

export const PANEL_DEFAULTS: Readonly<PanelLayout> = Object.freeze({
  left: true,
  bottom: true,
  right: true,
  leftW: 232,
  rightW: 300,
  bottomH: 120,
});

export const PANEL_LIMITS = { leftW: [160, 560], rightW: [160, 560], bottomH: [40, 500] } as const;

/**
 * A stored record that lacks a field, or holds one of the wrong type, takes the default for that field, so an
 * older or damaged record never leaves a panel without a size.
 */
export function loadPanels(storage: StorageLike | null | undefined): PanelLayout {
  const v = loadJson<unknown>(storage, PANELS_KEY, null);
  const r = typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const out = { ...PANEL_DEFAULTS };
  for (const k of ["left", "bottom", "right"] as const) if (typeof r[k] === "boolean") out[k] = r[k];
  for (const k of ["leftW", "rightW", "bottomH"] as const) {
    const n = r[k];
    if (typeof n === "number" && Number.isFinite(n)) out[k] = n;
  }
  return out;
}

export function clampPanel(field: keyof typeof PANEL_LIMITS, px: number): number {
  const [lo, hi] = PANEL_LIMITS[field];
  return Math.min(hi, Math.max(lo, px));
}
