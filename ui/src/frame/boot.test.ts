// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { allowsNativeContextMenu, fatalTextOf, installPageHandlers, quietTextEntry, routeForLabel, showFatal } from "./boot";

describe("routeForLabel", () => {
  it.each([
    ["main", { kind: "welcome" }],
    ["ws-0f3c", { kind: "workspace", sessionId: "0f3c" }],
    ["ws-", { kind: "workspace", sessionId: "" }],
    ["ws-ws-1", { kind: "workspace", sessionId: "ws-1" }],
    ["xws-1", { kind: "welcome" }],
    ["WS-1", { kind: "welcome" }],
  ])("%s", (label, route) => {
    expect(routeForLabel(label)).toEqual(route);
  });
});

describe("fatal text", () => {
  it("replaces an empty root with the red text", () => {
    const root = document.createElement("div");
    showFatal(root, "it broke");
    const pre = root.querySelector("pre")!;
    expect(pre.textContent).toBe("it broke");
    expect(pre.style.color).toBe("#ff5a52");
    expect(pre.style.padding).toBe("40px");
  });

  it("leaves a rendered page alone", () => {
    const root = document.createElement("div");
    root.innerHTML = "<p>page</p>";
    showFatal(root, "later error");
    expect(root.textContent).toBe("page");
  });

  it("shows markup in the error as text", () => {
    const root = document.createElement("div");
    showFatal(root, "<img src=x onerror=alert(1)>");
    expect(root.querySelector("img")).toBeNull();
  });

  it("prefers the stack, then the message", () => {
    const e = new Error("m");
    expect(fatalTextOf(e)).toBe(e.stack);
    expect(fatalTextOf("plain", "event message")).toBe("event message");
    expect(fatalTextOf(undefined, "")).toBe("undefined");
  });

  it("an uncaught error before the first render shows the fatal text", () => {
    document.body.innerHTML = '<div id="root"></div>';
    const root = document.getElementById("root");
    installPageHandlers(window, root);
    window.dispatchEvent(new ErrorEvent("error", { message: "early failure" }));
    expect(root!.textContent).toBe("early failure");
  });
});

describe("page-wide handlers", () => {
  it("turns off text help on text entry only", () => {
    const input = document.createElement("input");
    const box = document.createElement("input");
    box.type = "checkbox";
    quietTextEntry(input);
    quietTextEntry(box);
    expect(input.getAttribute("spellcheck")).toBe("false");
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(input.getAttribute("autocorrect")).toBe("off");
    expect(input.getAttribute("autocapitalize")).toBe("off");
    expect(box.hasAttribute("spellcheck")).toBe(false);
  });

  it("keeps the native context menu only in text fields and the SQL editor", () => {
    document.body.innerHTML = `
      <div class="toolbar"><button id="b">x</button></div>
      <input id="i"><textarea id="t"></textarea>
      <div class="cm-editor"><div class="cm-content"><span id="e">sql</span></div></div>`;
    const $ = (id: string) => document.getElementById(id);
    expect(allowsNativeContextMenu($("b"))).toBe(false);
    expect(allowsNativeContextMenu($("i"))).toBe(true);
    expect(allowsNativeContextMenu($("t"))).toBe(true);
    expect(allowsNativeContextMenu($("e"))).toBe(true);
    expect(allowsNativeContextMenu(document.body)).toBe(false);
  });
});
