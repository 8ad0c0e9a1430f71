// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { BackendApi } from "../frame/backend";
import type { SearchHit } from "../frame/types";
import { $, $$, buttonNamed, click, pressKey, rootPerTest, settle, typeText } from "../testing/dom";
import { OpenAnythingDialog } from "./OpenAnythingDialog";
import { SchemaPicker } from "./SchemaPicker";
import { SearchDatabaseDialog } from "./SearchDatabaseDialog";

const dom = rootPerTest();
const rows = () => $$(".find-row").map((r) => r.querySelector(".find-name")!.textContent);
const highlighted = () => $(".find-row.highlight .find-name")?.textContent;

describe("Open Anything", () => {
  function open() {
    const calls = { close: vi.fn(), table: vi.fn(), query: vi.fn() };
    act(() =>
      dom.root.render(
        <OpenAnythingDialog
          objects={{ tables: ["orders", "records", "customer_orders"], views: ["order_view"], functions: ["ord_fn"] }}
          schema="public"
          saved={[{ id: "q1", name: "ord report", sql: "select 1", createdAt: 0 } as never]}
          onClose={calls.close}
          openTable={calls.table}
          openQuery={calls.query}
        />,
      ),
    );
    return calls;
  }
  const input = () => $<HTMLInputElement>(".oa-input")!;

  it("ranks as typed, moves the highlight by arrows and opens a table with Enter", () => {
    const calls = open();
    expect(document.activeElement).toBe(input());
    typeText(input(), "ord");
    expect(rows()).toEqual(["orders", "ord_fn", "order_view", "ord report", "records", "customer_orders"]);
    expect(highlighted()).toBe("orders");
    pressKey(input(), "ArrowUp");
    expect(highlighted()).toBe("orders");
    for (let i = 0; i < 10; i++) pressKey(input(), "ArrowDown");
    expect(highlighted()).toBe("customer_orders");
    typeText(input(), "orde");
    expect(highlighted()).toBe("orders");
    pressKey(input(), "ArrowDown");
    pressKey(input(), "Enter");
    expect(calls.close).toHaveBeenCalled();
    expect(calls.table).toHaveBeenCalledWith("public", "order_view", { newTab: true });
  });

  it("opens a saved query with its name; a function opens nothing; with nothing shown Enter does nothing", () => {
    const calls = open();
    typeText(input(), "report");
    pressKey(input(), "Enter");
    expect(calls.query).toHaveBeenCalledWith("select 1", "ord report");
    typeText(input(), "ord_fn");
    pressKey(input(), "Enter");
    expect(calls.close).toHaveBeenCalledTimes(2);
    expect(calls.table).not.toHaveBeenCalled();
    typeText(input(), "zzz");
    expect($(".find-empty")?.textContent).toBe("Nothing matches “zzz”");
    pressKey(input(), "Enter");
    expect(calls.close).toHaveBeenCalledTimes(2);
  });
});

describe("schema picker", () => {
  it("filters, picks the first shown with Enter, and picking the current one only closes", () => {
    const onPick = vi.fn();
    const onClose = vi.fn();
    act(() => dom.root.render(<SchemaPicker title="Open schema" schemas={["public", "sales", "Sales_2024"]} current="public" onPick={onPick} onClose={onClose} />));
    expect($(".find-row.highlight .find-name")?.textContent).toBe("public");
    const field = $<HTMLInputElement>(".schema-picker input")!;
    typeText(field, "nothing");
    pressKey(field, "Enter");
    expect(onPick).not.toHaveBeenCalled();
    typeText(field, "SALES");
    expect(rows()).toEqual(["sales", "Sales_2024"]);
    pressKey(field, "Enter");
    expect(onPick).toHaveBeenCalledWith("sales");
    typeText(field, "");
    click($$(".find-row")[0]);
    expect(onClose).toHaveBeenCalled();
    expect(onPick).toHaveBeenCalledTimes(1);
  });
});

describe("search in database", () => {
  function open(reply: (term: string) => Promise<SearchHit[]>) {
    const searchDatabase = vi.fn((_s: string, _schema: string, term: string) => reply(term));
    const calls = { close: vi.fn(), table: vi.fn(), toast: vi.fn(), searchDatabase };
    const api = { searchDatabase } as unknown as BackendApi;
    act(() => dom.root.render(<SearchDatabaseDialog api={api} sessionId="s1" schema="shop" toast={calls.toast} openTable={calls.table} onClose={calls.close} />));
    return calls;
  }
  const field = () => $<HTMLInputElement>(".search-db input")!;

  it("sends the term trimmed, lists the hits and opens one filtered in a new tab", async () => {
    const calls = open(async () => [
      { table: "customers", count: 1, whereSql: `"name" LIKE '%ann%'` },
      { table: "orders", count: 1200, whereSql: `"note" LIKE '%ann%'` },
    ]);
    typeText(field(), "   ");
    pressKey(field(), "Enter");
    expect(calls.searchDatabase).not.toHaveBeenCalled();
    typeText(field(), "  ann ");
    pressKey(field(), "Enter");
    await settle();
    expect(calls.searchDatabase).toHaveBeenCalledWith("s1", "shop", "ann");
    expect($$(".search-hit").map((h) => h.textContent)).toEqual(["customers1 matching row", "orders1,200 matching rows"]);
    click($$(".search-hit")[1]);
    expect(calls.close).toHaveBeenCalled();
    expect(calls.table).toHaveBeenCalledWith("shop", "orders", { newTab: true, filters: [{ column: "__raw__", op: "=", value: `"note" LIKE '%ann%'` }] });
  });

  it("shows the field's text when nothing matched, and a failure keeps the previous hits", async () => {
    let fail = false;
    const calls = open(async () => {
      if (fail) throw "ERROR: canceled";
      return [];
    });
    typeText(field(), "zzz");
    click(buttonNamed("Search"));
    await settle();
    expect($(".find-empty")?.textContent).toBe("No matches for “zzz”");
    typeText(field(), "zzzq");
    expect($(".find-empty")?.textContent).toBe("No matches for “zzzq”");
    fail = true;
    click(buttonNamed("Search"));
    await settle();
    expect(calls.toast).toHaveBeenCalledWith("ERROR: canceled", true);
    expect($(".find-empty")).not.toBeNull();
  });
});
