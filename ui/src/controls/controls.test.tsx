// @vitest-environment happy-dom
import { act, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../testing/dom";
import { ContextMenu, type OpenMenu } from "./ContextMenu";
import { Modal } from "./Modal";
import { PromptDialog } from "./PromptDialog";
import { useToast } from "./useToast";

const dom = rootPerTest();

const render = (node: React.ReactNode) => act(() => dom.root.render(node));
const mouse = (el: Element, type: string) => act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true })));
const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
const q = (sel: string) => document.querySelector(sel)!;

describe("Modal", () => {
  it("closes on a press that starts on the backdrop, not on one that starts inside", () => {
    const onClose = vi.fn();
    render(
      <Modal title="Delete connection?" onClose={onClose} footer={<button>OK</button>}>
        <p>body</p>
      </Modal>,
    );
    expect(q(".modal").getAttribute("aria-label")).toBe("Delete connection?");
    mouse(q(".modal-body p"), "mousedown");
    mouse(q(".modal-backdrop"), "mouseup");
    expect(onClose).not.toHaveBeenCalled();
    mouse(q(".modal-backdrop"), "mousedown");
    mouse(q(".modal-body p"), "mouseup");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes only the newest dialog on Escape, and keeps the key from other listeners", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const later = vi.fn();
    window.addEventListener("keydown", later);
    function Two({ open }: { open: boolean }) {
      return (
        <>
          <Modal onClose={outer}>editor</Modal>
          {open ? <Modal onClose={inner}>bootstrap</Modal> : null}
        </>
      );
    }
    render(<Two open={false} />);
    render(<Two open={true} />);
    key("Escape");
    expect([inner.mock.calls.length, outer.mock.calls.length, later.mock.calls.length]).toEqual([1, 0, 0]);
    render(<Two open={false} />);
    key("Escape");
    expect(outer).toHaveBeenCalledTimes(1);
    render(null);
    key("Escape");
    expect(later).toHaveBeenCalledTimes(1); // no layer left: the key travels on
    window.removeEventListener("keydown", later);
  });
});

describe("PromptDialog", () => {
  it("submits the text as typed, by the button or Enter, only while it is accepted, and keeps Enter to itself", () => {
    const onSubmit = vi.fn();
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <PromptDialog title="New group" width={340} label="Group name" submitLabel="Create" accepts={(t) => t.trim() !== ""} onClose={() => {}} onSubmit={onSubmit} />
      </div>,
    );
    const field = q("input[aria-label='Group name']") as HTMLInputElement;
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Create")!;
    const enter = () => act(() => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));
    expect([document.activeElement, button.disabled]).toEqual([field, true]);
    enter();
    expect(onSubmit).not.toHaveBeenCalled();
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, " Prod ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    enter();
    mouse(button, "click");
    expect(onSubmit.mock.calls).toEqual([[" Prod "], [" Prod "]]);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe("ContextMenu", () => {
  function Harness({ items, log }: { items: OpenMenu["items"]; log: string[] }) {
    const [menu, setMenu] = useState<OpenMenu | null>({ x: 10, y: 10, items });
    return (
      <ContextMenu
        menu={menu}
        onClose={() => {
          log.push("close");
          setMenu(null);
        }}
      />
    );
  }
  const itemsFor = (log: string[]) => [
    { label: "Connect", onClick: () => log.push("connect") },
    { separator: true },
    { label: "Off", disabled: true, onClick: () => log.push("off") },
    { label: "Move to group", submenu: [{ label: "Prod", onClick: () => log.push("prod") }] },
    { label: "Delete", danger: true, onClick: () => log.push("delete") },
  ];
  const item = (label: string) => [...document.querySelectorAll(".ctx-item")].find((e) => e.textContent?.startsWith(label))!;

  it("closes, then runs the action of a clicked item", () => {
    const log: string[] = [];
    render(<Harness items={itemsFor(log)} log={log} />);
    expect(document.querySelectorAll(".ctx-sep")).toHaveLength(1);
    expect(item("Delete").className).toContain("danger");
    mouse(item("Connect"), "click");
    expect(log).toEqual(["close", "connect"]);
    expect(document.querySelector(".ctx-menu")).toBeNull();
  });

  it("ignores disabled items and items with a submenu; opens the submenu on hover", () => {
    const log: string[] = [];
    render(<Harness items={itemsFor(log)} log={log} />);
    mouse(item("Off"), "click");
    mouse(item("Move to group"), "click");
    expect(log).toEqual([]);
    act(() => void item("Move to group").dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    expect(item("Move to group").className).toContain("open");
    expect(document.querySelectorAll(".ctx-menu")).toHaveLength(2);
    act(() => void item("Connect").dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    expect(document.querySelectorAll(".ctx-menu")).toHaveLength(1);
    act(() => void item("Move to group").dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    mouse(item("Prod"), "click");
    expect(log).toEqual(["close", "prod"]);
  });

  it("stays open on a press inside, closes on a press outside, on Escape and when the window loses focus", () => {
    for (const close of [
      () => mouse(document.body, "mousedown"),
      () => key("Escape"),
      () => act(() => void window.dispatchEvent(new Event("blur"))),
    ]) {
      const log: string[] = [];
      render(<Harness key={Math.random()} items={itemsFor(log)} log={log} />);
      mouse(item("Connect"), "mousedown");
      expect(log).toEqual([]);
      close();
      expect(log).toEqual(["close"]);
    }
  });
});

describe("useToast", () => {
  it("replaces a notice and gives the second error its own full 6 s", () => {
    vi.useFakeTimers();
    try {
      let show: (text: string, isError?: boolean) => void = () => {};
      function Page() {
        const toast = useToast();
        show = toast.show;
        return <div>{toast.node}</div>;
      }
      render(<Page />);
      act(() => show("first failed", true));
      act(() => void vi.advanceTimersByTime(4000));
      act(() => show("second failed\nsee log", true));
      expect(q(".toast").textContent).toBe("second failed\nsee log");
      expect(q(".toast").className).toBe("toast error");
      act(() => void vi.advanceTimersByTime(5900));
      expect(document.querySelector(".toast")).not.toBeNull();
      act(() => void vi.advanceTimersByTime(100));
      expect(document.querySelector(".toast")).toBeNull();
      act(() => show("Connection URL copied"));
      act(() => void vi.advanceTimersByTime(2199));
      expect(q(".toast").className).toBe("toast");
      act(() => void vi.advanceTimersByTime(1));
      expect(document.querySelector(".toast")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
