// Arithmetic and bookkeeping behind the shared page controls (dialogs, context menus, notices).
//
//   MenuEntry<Op>, SEPARATOR: a menu as a table of entries naming operations
//   MENU_EDGE, placeMenu(x, y, width, height, windowWidth, windowHeight) → {left, top}
//   submenuOrigin(itemRect) → {x, y}
//   NOTICE_MS, NOTICE_ERROR_MS, noticeDuration(isError)
//   LayerStack: push(onEscape) → remove, top(), size, escape()

/** One entry of a menu written as a table: a separator, or a label with the operation it names (or a submenu). */
export type MenuEntry<Op> =
  | { separator: true }
  | { label: string; kbd?: string; disabled?: boolean; danger?: boolean; op?: Op; submenu?: MenuEntry<Op>[] };

export const SEPARATOR = { separator: true } as const;

/** How far inside the window's right and bottom edges a context menu ends at the least. */
export const MENU_EDGE = 6;

/**
 * Where a menu asked for at (x, y) is drawn: moved left and up so that it ends at least 6 pixels inside the
 * right and bottom edges. There is no correction towards the left or top edge, so a menu larger than the
 * window starts outside it.
 */
export function placeMenu(x: number, y: number, width: number, height: number, windowWidth: number, windowHeight: number) {
  return {
    left: Math.min(x, windowWidth - width - MENU_EDGE),
    top: Math.min(y, windowHeight - height - MENU_EDGE),
  };
}

/** A submenu opens to the right of its item, overlapping it by 2 pixels and raised by 5. */
export function submenuOrigin(item: { right: number; top: number }) {
  return { x: item.right - 2, y: item.top - 5 };
}

export const NOTICE_MS = 2200;
export const NOTICE_ERROR_MS = 6000;
export const noticeDuration = (isError: boolean) => (isError ? NOTICE_ERROR_MS : NOTICE_MS);

/**
 * The open layers of a window that close on Escape (dialogs and context menus), in the order they opened.
 * One Escape press goes to the newest layer only, so a dialog opened over another one (the bootstrap
 * commands over the connection editor) closes alone and the editor beneath keeps its edits.
 */
export class LayerStack {
  private layers: { onEscape: () => void }[] = [];

  push(onEscape: () => void): () => void {
    const layer = { onEscape };
    this.layers.push(layer);
    return () => {
      const i = this.layers.indexOf(layer);
      if (i >= 0) this.layers.splice(i, 1);
    };
  }

  get size(): number {
    return this.layers.length;
  }

  /** Runs the newest layer's Escape action; false when no layer is open. */
  escape(): boolean {
    const top = this.layers[this.layers.length - 1];
    if (!top) return false;
    top.onEscape();
    return true;
  }
}
