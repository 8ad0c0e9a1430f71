import { describe, expect, it } from "vitest";
import {
  cloneStatements,
  dropStatement,
  filterHistory,
  filterSaved,
  INITIAL_GROUPS,
  isHighlighted,
  needsConfirmation,
  newObjectKinds,
  newObjectTemplate,
  pinsKey,
  qualifiedName,
  schemaOptions,
  selectTopStatement,
  sidebarGroups,
  togglePin,
  treeRows,
  visibleRows,
  truncateStatement,
  initialSidebarView,
  sidebarViewReducer,
  type SidebarView,
  type SidebarViewEvent,
} from "./sidebar";

const objects = {
  functions: ["order_total", "refresh"],
  tables: ["accounts", "orders", "ORDERS_ARCHIVE", "users", "zones"],
  views: ["v_orders", "v_users"],
};

describe("object groups", () => {
  it("lists pinned names first in object-list order, whatever order they were pinned in", () => {
    const groups = sidebarGroups(objects, ["zones", "v_users", "accounts", "gone"], "", INITIAL_GROUPS);
    expect(groups.map((g) => [g.label, g.items, g.open])).toEqual([
      ["Functions", ["order_total", "refresh"], false],
      ["Tables", ["accounts", "zones", "orders", "ORDERS_ARCHIVE", "users"], true],
      ["Views", ["v_users", "v_orders"], true],
    ]);
  });

  it("filters ignoring case and shows every group open while filtering", () => {
    const groups = sidebarGroups(objects, [], "ORD", { functions: false, tables: false, views: false });
    expect(groups.map((g) => [g.items, g.open])).toEqual([
      [["order_total"], true],
      [["orders", "ORDERS_ARCHIVE"], true],
      [["v_orders"], true],
    ]);
    expect(sidebarGroups(objects, [], "nothing", INITIAL_GROUPS).every((g) => g.items.length === 0)).toBe(true);
  });

  it("lays the tree out as lines, closed groups as their header only", () => {
    const rows = treeRows(sidebarGroups(objects, [], "", INITIAL_GROUPS));
    expect(rows.map((r) => (r.kind === "head" ? `[${r.group.label}]` : r.name))).toEqual([
      "[Functions]",
      "[Tables]",
      "accounts",
      "orders",
      "ORDERS_ARCHIVE",
      "users",
      "zones",
      "[Views]",
      "v_orders",
      "v_users",
    ]);
  });

  it.each([
    [0, 480, 10_000, 0, 32],
    [24_000, 480, 10_000, 988, 1032],
    [239_520, 480, 10_000, 9968, 10_000],
    [0, 480, 5, 0, 5],
    // Scrolled further than a shrunken list reaches: drawn from where the view can be, never empty.
    [239_520, 480, 100, 68, 100],
    [5000, 480, 5, 0, 5],
  ])("draws lines around scroll %i (view %i, %i lines): [%i, %i)", (top, height, count, from, to) => {
    expect(visibleRows(top, height, count)).toEqual({ from, to });
  });

  it("highlights the selected item alone, else tables and views named like the current table", () => {
    expect(isHighlighted("tables", "orders", null, "orders")).toBe(true);
    expect(isHighlighted("views", "orders", null, "orders")).toBe(true);
    expect(isHighlighted("functions", "orders", null, "orders")).toBe(false);
    expect(isHighlighted("tables", "orders", { group: "tables", name: "users" }, "orders")).toBe(false);
    expect(isHighlighted("functions", "refresh", { group: "functions", name: "refresh" }, "orders")).toBe(true);
    expect(isHighlighted("tables", "orders", null, null)).toBe(false);
  });

  it("keeps pins per profile and schema, appending and removing", () => {
    expect(pinsKey("c1", "public")).toBe("tabulo.pins.c1.public");
    expect(pinsKey("c1", "public")).not.toBe(pinsKey("c1", "sales"));
    expect(togglePin(togglePin(["a"], "b"), "a")).toEqual(["b"]);
  });

  it("offers the current schema even when the schema list lacks it", () => {
    expect(schemaOptions(["a", "b"], "c")).toEqual(["c", "a", "b"]);
    expect(schemaOptions(["a", "b"], "b")).toEqual(["a", "b"]);
    expect(schemaOptions([], "")).toEqual([]);
  });
});

describe("saved queries and history", () => {
  it("matches a saved query by name or text, and history by text", () => {
    const saved = [
      { id: "1", name: "Big orders", sql: "select 1" },
      { id: "2", name: "Users", sql: "SELECT * FROM orders" },
      { id: "3", name: "Other", sql: "select 2" },
    ];
    expect(filterSaved(saved, "ORDERS").map((q) => q.id)).toEqual(["1", "2"]);
    expect(filterSaved(saved, "").length).toBe(3);
    const history = [
      { sql: "select * from orders", at: 2 },
      { sql: "select 1", at: 1 },
    ];
    expect(filterHistory(history, "Orders")).toEqual([history[0]]);
  });
});

describe("statements", () => {
  it.each([
    ["postgres", 'we"ird', '"app"."we""ird"'],
    ["mysql", "we`ird", "`app`.`we``ird`"],
  ])("quotes %s names with their own quote doubled", (driver, name, q) => {
    expect(qualifiedName(driver, "app", name)).toBe(q);
    expect(dropStatement(driver, "app", name, false)).toBe(`DROP TABLE ${q};`);
    expect(dropStatement(driver, "app", name, true)).toBe(`DROP VIEW ${q};`);
    expect(truncateStatement(driver, "app", name)).toBe(`TRUNCATE TABLE ${q};`);
    expect(selectTopStatement(driver, "app", name)).toBe(`SELECT * FROM ${q} LIMIT 100;`);
  });

  it("clones in one transaction on PostgreSQL, statement by statement on MySQL", () => {
    expect(cloneStatements("postgres", "public", "orders", "  orders_copy ", true)).toEqual({
      statements: [
        'CREATE TABLE "public"."orders_copy" (LIKE "public"."orders" INCLUDING ALL);',
        'INSERT INTO "public"."orders_copy" SELECT * FROM "public"."orders";',
      ],
      transaction: true,
    });
    expect(cloneStatements("mysql", "shop", "orders", "o2", false)).toEqual({
      statements: ["CREATE TABLE `shop`.`o2` LIKE `shop`.`orders`;"],
      transaction: false,
    });
  });

  it("asks first when either the setting or safe mode says so", () => {
    expect([needsConfirmation(false, false), needsConfirmation(true, false), needsConfirmation(false, true)]).toEqual([
      false,
      true,
      true,
    ]);
  });
});

describe("templates for new objects", () => {
  it("offers materialized views on PostgreSQL only", () => {
    expect(newObjectKinds("mysql")).toEqual(["table", "view", "function"]);
    expect(newObjectKinds("postgres")).toContain("materialized");
  });

  it("writes the templates for the quoted current schema, every line ending in a line break", () => {
    expect(newObjectTemplate("postgres", "table", "my schema")).toEqual({
      title: "New table",
      sql: 'CREATE TABLE "my schema"."new_table" (\n  id BIGSERIAL PRIMARY KEY,\n  name TEXT NOT NULL,\n  created_at TIMESTAMPTZ DEFAULT now()\n);\n',
    });
    expect(newObjectTemplate("mysql", "table", "shop").sql).toBe(
      "CREATE TABLE `shop`.`new_table` (\n  id INT AUTO_INCREMENT PRIMARY KEY,\n  name VARCHAR(255) NOT NULL,\n  created_at DATETIME DEFAULT CURRENT_TIMESTAMP\n);\n",
    );
    expect(newObjectTemplate("mysql", "view", "shop")).toEqual({
      title: "New view",
      sql: "CREATE VIEW `shop`.`new_view` AS\nSELECT\n  *\nFROM\n  table_name;\n",
    });
    expect(newObjectTemplate("postgres", "materialized", "s")).toEqual({
      title: "New materialized view",
      sql: 'CREATE MATERIALIZED VIEW "s"."new_materialized_view" AS\nSELECT\n  *\nFROM\n  table_name;\n',
    });
    expect(newObjectTemplate("mysql", "function", "shop")).toEqual({
      title: "New function",
      sql: "CREATE FUNCTION `shop`.`new_function`(x INT) RETURNS INT\nDETERMINISTIC\nRETURN x * 2;\n",
    });
    expect(newObjectTemplate("postgres", "function", "s").sql).toBe(
      'CREATE OR REPLACE FUNCTION "s"."new_function"(x integer)\nRETURNS integer\nLANGUAGE sql\nAS $$\n  SELECT x * 2;\n$$;\n',
    );
  });
});

describe("the sidebar's view", () => {
  const after = (...events: SidebarViewEvent[]) => events.reduce(sidebarViewReducer, initialSidebarView());
  const pick = (s: SidebarView) => ({ mode: s.mode, filter: s.filter, functions: s.open.functions, selected: s.selected?.name ?? null });

  it.each<[string, SidebarViewEvent[], ReturnType<typeof pick>]>([
    ["starts on the objects, functions folded, nothing pressed", [], { mode: "items", filter: "", functions: false, selected: null }],
    [
      "a pressed item is highlighted until the current tab's table changes",
      [{ type: "press", group: "tables", name: "orders" }],
      { mode: "items", filter: "", functions: false, selected: "orders" },
    ],
    [
      "the current table changing clears the pressed item",
      [{ type: "press", group: "tables", name: "orders" }, { type: "activeTableChanged" }],
      { mode: "items", filter: "", functions: false, selected: null },
    ],
    [
      "the filter and the pressed item stay over a change of list",
      [{ type: "press", group: "views", name: "v" }, { type: "filter", text: "ord" }, { type: "mode", mode: "history" }],
      { mode: "history", filter: "ord", functions: false, selected: "v" },
    ],
    [
      "a group toggles open and closed",
      [{ type: "toggleGroup", group: "functions" }, { type: "toggleGroup", group: "functions" }, { type: "toggleGroup", group: "functions" }],
      { mode: "items", filter: "", functions: true, selected: null },
    ],
  ])("%s", (_name, events, expected) => {
    expect(pick(after(...events))).toEqual(expected);
  });

  it("an event that changes nothing returns the same view", () => {
    const s = after({ type: "press", group: "tables", name: "a" });
    expect([
      sidebarViewReducer(s, { type: "press", group: "tables", name: "a" }),
      sidebarViewReducer(s, { type: "mode", mode: "items" }),
      sidebarViewReducer(initialSidebarView(), { type: "activeTableChanged" }).selected,
    ]).toEqual([s, s, null]);
  });
});
