// Most menu items also have the workspace's own key binding, and a shortcut can arrive both ways (the
// menu accelerator and the page's key press). An action that arrives from one source less than 400 ms
// after the same action last arrived from the other is ignored; an ignored arrival still counts as that
// source's last arrival.

export type ActionSource = "menu" | "keyboard";

export const DEDUPE_WINDOW_MS = 400;

export class ActionDeduper {
  private last = new Map<string, number>();

  // True when the action should run.
  accept(action: string, source: ActionSource, now: number): boolean {
    const other: ActionSource = source === "menu" ? "keyboard" : "menu";
    const otherAt = this.last.get(other + ":" + action);
    this.last.set(source + ":" + action, now);
    return otherAt === undefined || now - otherAt >= DEDUPE_WINDOW_MS;
  }
}
