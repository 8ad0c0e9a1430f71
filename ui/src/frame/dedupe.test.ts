import { describe, expect, it } from "vitest";
import { ActionDeduper, type ActionSource } from "./dedupe";

type Step = [number, string, ActionSource, boolean];

describe("ActionDeduper", () => {
  it.each<[string, Step[]]>([
    ["the same action from both sources within 400 ms runs once", [[0, "commit", "menu", true], [120, "commit", "keyboard", false]]],
    ["keyboard first, then menu", [[0, "commit", "keyboard", true], [399, "commit", "menu", false]]],
    ["400 ms apart both run", [[0, "commit", "menu", true], [400, "commit", "keyboard", true]]],
    ["the same source twice always runs", [[0, "find", "menu", true], [10, "find", "menu", true]]],
    ["different actions do not interfere", [[0, "find", "menu", true], [10, "commit", "keyboard", true]]],
    [
      "an ignored arrival counts as its source's last arrival",
      [
        [0, "reload", "menu", true],
        [300, "reload", "keyboard", false],
        // 600 ms after the menu, but only 300 ms after the ignored key press
        [600, "reload", "menu", false],
      ],
    ],
  ])("%s", (_name, steps) => {
    const d = new ActionDeduper();
    for (const [at, action, source, runs] of steps) expect(d.accept(action, source, at)).toBe(runs);
  });
});
