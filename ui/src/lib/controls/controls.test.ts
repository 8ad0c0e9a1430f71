import { describe, expect, it, vi } from "vitest";
import { LayerStack, noticeDuration, placeMenu, submenuOrigin } from "./controls";

describe("context menu placement", () => {
  // window 720 x 480, menu 200 x 150
  it.each([
    ["bottom-right corner: up and left, 6 px inside both edges", 719, 479, { left: 514, top: 324 }],
    ["top-left corner: right there", 0, 0, { left: 0, top: 0 }],
    ["room enough: at the pointer", 100, 100, { left: 100, top: 100 }],
    ["just fits on the right", 514, 10, { left: 514, top: 10 }],
    ["one pixel too far right", 515, 10, { left: 514, top: 10 }],
  ])("%s", (_name, x, y, expected) => {
    expect(placeMenu(x, y, 200, 150, 720, 480)).toEqual(expected);
  });

  it("puts a menu larger than the window partly outside the top or left edge", () => {
    expect(placeMenu(50, 50, 800, 600, 720, 480)).toEqual({ left: -86, top: -126 });
  });

  it("opens a submenu to the right of its item, overlapping by 2 and raised by 5", () => {
    expect(submenuOrigin({ right: 300, top: 40 })).toEqual({ x: 298, y: 35 });
  });

  it("keeps notices 2.2 s, errors 6 s", () => {
    expect([noticeDuration(false), noticeDuration(true)]).toEqual([2200, 6000]);
  });
});

describe("layers closing on Escape", () => {
  it("closes the newest layer only, then the one beneath", () => {
    const stack = new LayerStack();
    const editor = vi.fn();
    const bootstrap = vi.fn();
    stack.push(editor);
    const removeBootstrap = stack.push(bootstrap);
    expect(stack.escape()).toBe(true);
    expect([bootstrap.mock.calls.length, editor.mock.calls.length]).toEqual([1, 0]);
    removeBootstrap();
    stack.escape();
    expect(editor).toHaveBeenCalledTimes(1);
  });

  it("removes a layer closed out of order and reports an empty stack", () => {
    const stack = new LayerStack();
    const a = vi.fn();
    const b = vi.fn();
    const removeA = stack.push(a);
    const removeB = stack.push(b);
    removeA();
    removeA(); // twice is harmless
    stack.escape();
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([0, 1]);
    removeB();
    expect(stack.size).toBe(0);
    expect(stack.escape()).toBe(false);
  });
});
