// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import { RAW_COLUMN, type FilterRow } from "../lib/tableData/tableData";
import { FilterBar } from "./FilterBar";

const dom = rootPerTest();

describe("FilterBar keys", () => {
  const rows: FilterRow[] = [
    { id: 1, enabled: true, column: "id", op: "=", value: "7" },
    { id: 2, enabled: true, column: RAW_COLUMN, op: "=", value: "id > 1" },
  ];
  const mount = () => {
    const props = {
      onChange: vi.fn(),
      onApply: vi.fn(),
      onRemove: vi.fn(),
      onAdd: vi.fn(),
      onClear: vi.fn(),
      onClose: vi.fn(),
    };
    act(() => dom.root.render(<FilterBar rows={rows} columns={["id", "name"]} mod="Ctrl+" {...props} />));
    return props;
  };
  const enter = (target: Element) => {
    const ev = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    act(() => void target.dispatchEvent(ev));
    return ev.defaultPrevented;
  };

  it.each([
    [".filter-value", true],
    [".filter-row:nth-child(2) .filter-value", true],
    [".filter-column", true],
    [".filter-op", true],
    ['input[type="checkbox"]', false],
    ['button[title="Remove filter"]', false],
    ['button[title="Add filter"]', false],
    [".filter-foot button", false],
  ])("Enter on %s applies: %s", (selector, applies) => {
    const props = mount();
    // A button keeps its own Enter (the browser then presses it); only the fields and lists apply the filters.
    expect(enter(document.querySelector(selector)!)).toBe(applies);
    expect(props.onApply).toHaveBeenCalledTimes(applies ? 1 : 0);
    expect([props.onRemove, props.onAdd, props.onClear, props.onClose].every((f) => f.mock.calls.length === 0)).toBe(true);
  });

  it("closes on Escape from anywhere in the bar", () => {
    const props = mount();
    const remove = document.querySelector('button[title="Remove filter"]')!;
    act(() => void remove.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onApply).not.toHaveBeenCalled();
  });
});
