// Clipboard access of the grids and their menus. A refused write is ignored; a refused read gives null.

import { writeClipboard as write } from "../controls/clipboard";

export function writeClipboard(text: string): void {
  write(text).catch(() => {});
}

export async function readClipboard(): Promise<string | null> {
  try {
    return (await navigator.clipboard?.readText()) ?? null;
  } catch {
    return null;
  }
}
