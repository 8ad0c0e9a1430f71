// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { RowList, TablePage } from "../lib/types";
import { fetchTransport, installReplyReceiver, ShellBridge } from "./shell";

function bridge(reply: (path: string, body: unknown) => unknown = () => null) {
  const calls: [string, unknown][] = [];
  const b = new ShellBridge(async (path, body) => {
    calls.push([path, body]);
    return reply(path, body);
  });
  return { b, calls };
}

describe("ShellBridge", () => {
  it("sends commands and window operations to their paths", async () => {
    const { b, calls } = bridge();
    await b.invoke("list_connections");
    await b.setTitle("T");
    await b.emitTo("main", "menu", "new_connection");
    await b.close();
    expect(calls).toEqual([
      ["list_connections", {}],
      ["shell/window.set_title", { title: "T" }],
      ["shell/event.emit_to", { target: "main", event: "menu", payload: "new_connection" }],
      ["shell/window.close", {}],
    ]);
  });

  it("asks the core for the label once", async () => {
    const { b, calls } = bridge(() => "ws-1");
    expect(await b.label()).toBe("ws-1");
    expect(await b.label()).toBe("ws-1");
    expect(calls).toEqual([["shell/window.label", {}]]);
  });

  it("delivers events to the listeners of that event until they unlisten", () => {
    const { b } = bridge();
    const menu = vi.fn();
    const focus = vi.fn();
    const unlisten = b.listen("menu", menu);
    b.onFocusChanged(focus);
    b.deliver("menu", '"run_all"');
    b.deliver("window-focus", "false");
    unlisten();
    b.deliver("menu", '"commit"');
    expect(menu.mock.calls).toEqual([["run_all"]]);
    expect(focus.mock.calls).toEqual([[false]]);
  });

  it("ignores a payload that is not JSON, and one failing listener does not stop the others", () => {
    const { b } = bridge();
    const seen: unknown[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    b.listen("menu", () => {
      throw new Error("listener failed");
    });
    b.listen("menu", (p) => seen.push(p));
    b.deliver("menu", "not json");
    b.deliver("menu", '"find"');
    expect(seen).toEqual(["find"]);
  });
});

describe("fetchTransport", () => {
  const replies = (status: number, text: string) => {
    const sent: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      sent.push(url);
      return new Response(text, { status });
    });
    return sent;
  };

  it("keeps a table page's rows packed and parses other replies", async () => {
    const text = `{"result":{"columns":[],"rows":[["1","a\\"b"],[null,"]"]],"affected":null,"elapsedMs":0},"total":2,"estimated":false,"sql":"S"}`;
    const sent = replies(200, text);
    const page = (await fetchTransport("fetch_table", {})) as TablePage;
    expect(sent).toEqual(["ipc://localhost/fetch_table"]);
    const rows = page.result.rows as RowList;
    expect(Array.isArray(rows)).toBe(false);
    expect([rows.row(0), rows.row(1)]).toEqual(JSON.parse(text).result.rows);
    expect(page.total).toBe(2);
    replies(200, text);
    expect(await fetchTransport("execute", {})).toEqual(JSON.parse(text));
    vi.unstubAllGlobals();
  });

  it("throws the error value of a refused call, table pages included", async () => {
    for (const path of ["fetch_table", "list_schemas"]) {
      replies(500, `"relation \\"t\\" does not exist"`);
      await expect(fetchTransport(path, {})).rejects.toBe(`relation "t" does not exist`);
    }
    vi.unstubAllGlobals();
  });

  it("takes a large reply's pieces from the receiver by its call's own token, only while the call waits", async () => {
    installReplyReceiver(window);
    installReplyReceiver(window);
    const receiver = window.__tabuloReply!;
    const text = `{"columns":[],"rows":[["\u{1F600}\u{10FFFD}"]],"affected":null,"elapsedMs":0}`;
    const tokens: string[] = [];
    const seen: boolean[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      const token = (init.headers as Record<string, string>)["X-Tabulo-Reply"];
      tokens.push(token);
      seen.push(receiver("not-a-waiting-call", text), receiver(token, 42), receiver(token, text.slice(0, 20)), receiver(token, text.slice(20)));
      return new Response(null, { status: 202 });
    });
    expect(await fetchTransport("list_schemas", {})).toEqual(JSON.parse(text));
    expect(seen).toEqual([false, false, true, true]);
    // The call is over: its token takes nothing any more, and the next call has a token of its own.
    expect(receiver(tokens[0], text)).toBe(false);
    await fetchTransport("list_schemas", {});
    expect(tokens[1]).toMatch(/^[0-9a-f]{32}$/);
    expect(tokens[1]).not.toBe(tokens[0]);
    // No other script can put its own function in the receiver's place.
    expect(() => {
      (window as { __tabuloReply?: unknown }).__tabuloReply = () => true;
    }).toThrow();
    expect(() => Object.defineProperty(window, "__tabuloReply", { value: () => true })).toThrow();
    expect(window.__tabuloReply).toBe(receiver);
    vi.unstubAllGlobals();
  });

  it("fails a call answered 202 whose text never came", async () => {
    vi.stubGlobal("fetch", async () => new Response(null, { status: 202 }));
    await expect(fetchTransport("execute", {})).rejects.toBe("the reply was lost on its way to the page");
    vi.unstubAllGlobals();
  });
});
