// Table pages and the quoting round trip: hostile names and values written through row changes and read
// back through fetch_table unchanged, under the servers' default and their alternative quoting modes.

#include <set>
#include <utility>

#include "query_fixture.h"

namespace tabulo::test {
namespace {

// Drives `fetch_table`, `apply_changes` and `table_structure` with JSON requests and compares the
// JSON answers. The suite is instantiated for two drivers, so wherever SQL or shown text differs a
// test chooses by `pg()`.
class TablePage : public QueryTest {
 protected:
  // Fills in only the members the caller left out. A schema of "" or a limit of 0 that a test
  // passes on purpose is therefore sent as it stands, and a request that must lack `limit` cannot
  // be made through here.
  Json fetch(Json query, const std::string& session = "") {
    Json a = args(session.empty() ? sid : session);
    if (!query.contains("schema")) query["schema"] = schema;
    if (!query.contains("offset")) query["offset"] = 0;
    if (!query.contains("limit")) query["limit"] = 1000;
    a["query"] = std::move(query);
    return ok("fetch_table", a);
  }
  // Values are text even for number columns, as in `filter("a", ">", "3")`. The id is fixed at 1,
  // so two filters in one request share it.
  static Json filter(const std::string& column, const std::string& op, const std::string& value) {
    Json f = Json::object();
    f["id"] = 1;
    f["enabled"] = true;
    f["column"] = column;
    f["op"] = op;
    f["value"] = value;
    return f;
  }
  // Cells arrive as text whatever the column type, so the expected lists hold "2" rather than 2.
  static Json first_column(const Json& page) {
    Json out = Json::array();
    for (const auto& row : page["result"]["rows"]) out.push_back(row[0]);
    return out;
  }
};

// The last entry is the text NULL, which must stay distinct from the real null that the test adds
// later. `E'x'` and `_utf8mb4 X'41'` look like literals themselves and must come back as plain
// text. The values differ from one another, because the updates use them as keys.
const char* const kHostileValues[] = {
    "'",           "\\",     "\\'",  "''",
    "\"",          "`",      "$$",   "$a$",
    "*/",          "/*",     "--",   "#",
    "a\nb\r\nc\t", "%",      "_",    "!",
    "é",           "日本語", "😀",    "'; DROP TABLE canary; --",
    "\\\\'\\\"",   "",       "E'x'", "_utf8mb4 X'41'",
    "NULL",
};

// Each mode gets its own table, which goes through insert, update, read and filter in that order.
// Later steps count on the rows and numbers that earlier ones wrote.
TEST_P(TablePage, HostileNamesAndValuesRoundTrip) {
  // Without a ready server the test returns here and passes with nothing checked.
  if (!ready) return;
  // The same data through every quoting mode of the server.
  const std::vector<std::string> modes =
      pg() ? std::vector<std::string>{"SET standard_conforming_strings = on", "SET standard_conforming_strings = off"}
           : std::vector<std::string>{"SET SESSION sql_mode = DEFAULT",
                                      "SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'"};
  const std::string table = "t'\"`$$-- é";
  const std::string key_col = "i\"d`'";
  const std::string val_col = pg() ? "v \\ /* $$ 日本" : "v \\ /* $$ 日本";
  std::string long_text;
  // Ten bytes in UTF-8, repeated 2000 times, make 20,000 bytes, which fits the 65,535 bytes of a
  // MariaDB `text` column.
  for (int i = 0; i < 2000; ++i) long_text += "ab'\\\"`$é\n";

  int round = 0;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode);
    exec(sid, mode);
    // The number keeps the names apart: the first mode's table still exists when the second mode
    // creates its own.
    const std::string t = table + std::to_string(round++);
    // A binary collation on MariaDB, so that equality and LIKE compare exactly what was written.
    exec(sid, "CREATE TABLE " + qn(t) + " (" + qi(key_col) + " int PRIMARY KEY, " + qi(val_col) +
                  (pg() ? " text, " : " text COLLATE utf8mb4_bin, ") + qi("canary") + " int)");

    std::vector<Json> expected_values;
    Json inserts = Json::array();
    int id = 0;
    // The id is raised before use, so `expected_values[i]` belongs to the row with id i + 1. The
    // checks below rely on that pairing.
    auto add = [&](const Json& value) {
      Json c = Json::object();
      c["kind"] = "insert";
      c["schema"] = schema;
      c["table"] = t;
      c["values"] = Json::array(
          {Json{{"column", key_col}, {"value", std::to_string(++id)}}, Json{{"column", val_col}, {"value", value}}});
      inserts.push_back(c);
      expected_values.push_back(value);
    };
    for (const char* v : kHostileValues) add(v);
    // The long text and the null must stay the last two entries, because the filter loop below
    // leaves out exactly two from the end.
    add(long_text);
    add(nullptr);
    Json a = args(sid);
    a["changes"] = inserts;
    ok("apply_changes", a);

    // Each row updated, keyed by its hostile value (NULL by IS NULL).
    Json updates = Json::array();
    // The value column serves as the key although it is not the primary key. Update i writes i + 1
    // to `canary`, so a key that also matched an earlier row would leave the wrong number there.
    for (std::size_t i = 0; i < expected_values.size(); ++i) {
      Json c = Json::object();
      c["kind"] = "update";
      c["schema"] = schema;
      c["table"] = t;
      c["key"] = Json::array({Json{{"column", val_col}, {"value", expected_values[i]}}});
      c["values"] = Json::array({Json{{"column", "canary"}, {"value", std::to_string(i + 1)}}});
      updates.push_back(c);
    }
    a["changes"] = updates;
    ok("apply_changes", a);

    // No sort is given, so the rows come in primary key order and index i is again id i + 1. The
    // 27 rows fit within the default limit of 1000.
    Json page = fetch(Json{{"table", t}});
    EXPECT_EQ(page["total"], expected_values.size());
    EXPECT_FALSE(page["estimated"].get<bool>());
    ASSERT_EQ(page["result"]["rows"].size(), expected_values.size());
    for (std::size_t i = 0; i < expected_values.size(); ++i) {
      const Json& row = page["result"]["rows"][i];
      EXPECT_EQ(row[0], std::to_string(i + 1));
      // For the last row both sides are JSON null, so a NULL that came back as an empty string or
      // as the text NULL would fail.
      EXPECT_EQ(row[1], expected_values[i]) << "row " << i + 1;
      EXPECT_EQ(row[2], std::to_string(i + 1)) << "row " << i + 1;
    }
    // Every value is found by an equality filter, and matched literally by CONTAINS.
    for (std::size_t i = 0; i + 2 < expected_values.size(); ++i) {
      // The loop stops before the long text and the null. Reading the null as a string would
      // throw.
      const std::string v = expected_values[i].get<std::string>();
      Json eq = fetch(Json{{"table", t}, {"filters", Json::array({filter(val_col, "=", v)})}});
      EXPECT_EQ(eq["total"], 1) << v;
      // An empty text is found in every cell, so the check on the matched rows would prove nothing
      // for it.
      if (v.empty()) continue;
      Json has = fetch(Json{{"table", t}, {"filters", Json::array({filter(val_col, "CONTAINS", v)})}});
      // More than one row may match: a single quote also occurs in `''` and in the long text, for
      // example.
      EXPECT_GE(has["total"], 1) << v;
      // PostgreSQL matches without regard to letter case.
      auto fold = [&](std::string x) {
        if (pg()) {
          // `tolower` is undefined for negative values other than EOF, and bytes of UTF-8 text can
          // be negative as plain `char`, hence the cast.
          for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        return x;
      };
      for (const auto& row : has["result"]["rows"]) {
        const std::string cell = row[1].get<std::string>();
        // Shows that wildcards were taken literally: an unescaped `%` would also return cells
        // without a percent sign, such as `--`.
        EXPECT_NE(fold(cell).find(fold(v)), std::string::npos) << "CONTAINS " << v << " matched " << cell;
      }
    }
    Json structure = ok("table_structure", Json{{"sessionId", sid}, {"schema", schema}, {"table", t}});
    EXPECT_EQ(structure["primaryKey"], Json::array({key_col}));
    EXPECT_EQ(structure["columns"][1]["name"], val_col);
  }
  // The mode lasts as long as the session, so the first one is put back for whatever uses the
  // session next.
  exec(sid, modes[0]);
}

TEST_P(TablePage, FiltersSortsPagingAndTypeNames) {
  if (!ready) return;
  // The key names b before a, the reverse of the column order, so sorting by the key and sorting
  // by the first column give different results.
  exec(sid, "CREATE TABLE " + qn("p") + " (a int, b int, name varchar(20), PRIMARY KEY (b, a))");
  exec(sid, "INSERT INTO " + qn("p") +
                " VALUES (1, 2, 'x%y'), (2, 1, 'x_y'), (3, 1, 'x!y'), (4, 3, 'xy'), "
                "(5, 3, NULL)");
  Json page = fetch(Json{{"table", "p"}});
  // Composite key order (b, a) when nothing else is asked.
  EXPECT_EQ(first_column(page), Json::parse(R"(["2","3","1","4","5"])"));
  EXPECT_EQ(page["sql"], "SELECT * FROM " + qn("p") + " ORDER BY " + qi("b") + ", " + qi("a") + " LIMIT 1000 OFFSET 0");
  EXPECT_EQ(page["result"]["columns"][0]["typeName"], pg() ? "integer" : "int(11)");
  EXPECT_EQ(page["total"], 5);

  // Sorted by b descending, then a, the rows are 4, 5, 1, 2, 3. Skipping one and taking two gives
  // 5 and 1. The second sort has no `desc` and counts as ascending, and the total ignores the
  // paging.
  Json sorted = fetch(Json{{"table", "p"},
                           {"limit", 2},
                           {"offset", 1},
                           {"sorts", Json::array({Json{{"column", "b"}, {"desc", true}}, Json{{"column", "a"}}})}});
  EXPECT_EQ(first_column(sorted), Json::parse(R"(["5","1"])"));
  EXPECT_EQ(sorted["total"], 5);

  // A null `raw` leaves `rawWhere` out of the request altogether. Total and row count must agree
  // here because five rows never reach the default limit.
  auto filtered = [&](Json filters, Json raw = nullptr) {
    Json q{{"table", "p"}, {"filters", std::move(filters)}, {"sorts", Json::array({Json{{"column", "a"}}})}};
    if (!raw.is_null()) q["rawWhere"] = raw;
    Json r = fetch(q);
    EXPECT_EQ(r["total"], r["result"]["rows"].size());
    return first_column(r);
  };
  // As a wildcard, `%` would match all four names that are not NULL; taken literally it matches
  // only `x%y`.
  EXPECT_EQ(filtered(Json::array({filter("name", "CONTAINS", "%")})), Json::parse(R"(["1"])"));
  EXPECT_EQ(filtered(Json::array({filter("name", "CONTAINS", "_")})), Json::parse(R"(["2"])"));
  EXPECT_EQ(filtered(Json::array({filter("name", "CONTAINS", "!")})), Json::parse(R"(["3"])"));
  // The capital X finds names that begin with a small x, on both servers.
  EXPECT_EQ(filtered(Json::array({filter("name", "BEGINS WITH", "X")})), Json::parse(R"(["1","2","3","4"])"));
  // Four names contain y, and the fifth is NULL, which a negated match does not return either.
  EXPECT_EQ(filtered(Json::array({filter("name", "NOT CONTAINS", "y")})), Json::array());
  EXPECT_EQ(filtered(Json::array({filter("name", "IS NULL", "")})), Json::parse(R"(["5"])"));
  // The list is split at commas and the blanks around its items do not count. The 9 matches no
  // row.
  EXPECT_EQ(filtered(Json::array({filter("a", "IN", "1, 3,9")})), Json::parse(R"(["1","3"])"));
  EXPECT_EQ(filtered(Json::array({filter("a", "BETWEEN", "2, 4")})), Json::parse(R"(["2","3","4"])"));
  // The filter with the unknown operator is left out. Were it applied as an equality with z, no
  // row would remain.
  EXPECT_EQ(filtered(Json::array({filter("a", ">", "3"), filter("name", "bogus", "z")})), Json::parse(R"(["4","5"])"));
  // The raw condition is combined with the filter: b = 3 gives rows 4 and 5, a = 2 adds row 2, and
  // none of them is the row with a = 1.
  EXPECT_EQ(filtered(Json::array({filter("a", "<>", "1")}), " b = 3 OR a = 2 "), Json::parse(R"(["2","4","5"])"));
  EXPECT_EQ(filtered(Json::array(), "   "), Json::parse(R"(["1","2","3","4","5"])"));

  Json a = args(sid);
  a["query"] =
      Json{{"schema", schema}, {"table", "p"}, {"limit", 1}, {"offset", 0}, {"rawWhere", "no_such_column = 1"}};
  // The server's own message is passed on; 1054 is MariaDB's number for an unknown column.
  EXPECT_TRUE(err("fetch_table", a).starts_with(pg() ? "ERROR: " : "ERROR 1054")) << a.dump();
  // Built by hand, since `fetch` would supply the missing limit.
  a["query"] = Json{{"schema", schema}, {"table", "p"}, {"offset", 0}};
  EXPECT_EQ(err("fetch_table", a), "invalid args `query` for command `fetch_table`: missing field `limit`");
  a["query"] = Json{
      {"schema", schema}, {"table", "p"}, {"limit", 1}, {"offset", 0}, {"sorts", Json::array({Json{{"column", ""}}})}};
  EXPECT_FALSE(err("fetch_table", a).empty());

  // An empty schema writes the table unqualified, found through the session's own schema.
  ok("set_schema", Json{{"sessionId", sid}, {"schema", schema}});
  // A limit of 0 still returns the three columns and the full total. The expected statement has no
  // ORDER BY, although the table has a primary key.
  Json bare = fetch(Json{{"schema", ""}, {"table", "p"}, {"limit", 0}});
  EXPECT_EQ(bare["sql"], "SELECT * FROM " + qi("p") + " LIMIT 0 OFFSET 0");
  EXPECT_EQ(bare["result"]["rows"], Json::array());
  EXPECT_EQ(bare["result"]["columns"].size(), 3u);
  EXPECT_EQ(bare["total"], 5);
}

// Pages of a sort on a column of four values, read to the end with a small page size, hold every row once:
// the order ends with the primary key, or for a table without one with its other columns.
TEST_P(TablePage, PagesOfASortOnRepeatedValuesSplitTheTable) {
  if (!ready) return;
  // With 70 rows a page this takes 43 requests, the last returning 60 rows. Each of the four `grp`
  // values covers 750 rows, so page breaks fall in the middle of equal values.
  constexpr int kRows = 3000;
  const std::string series =
      pg() ? "SELECT g FROM generate_series(1, " + std::to_string(kRows) + ") AS g"
           : "SELECT seq AS g FROM seq_1_to_" + std::to_string(kRows);
  // Rows written in a scattered order, so that neither server meets them already sorted.
  exec(sid, "CREATE TABLE " + qn("keyed") + " (id int PRIMARY KEY, grp int NOT NULL, filler varchar(20))");
  // 7919 shares no factor with 3000, so the products modulo 3000 take each value from 0 to 2999
  // once and the ids are unique: g = 1 gives 1919, hence id 1920. Another row count needs the same
  // property.
  exec(sid, "INSERT INTO " + qn("keyed") + " SELECT (g * 7919) % " + std::to_string(kRows) +
                " + 1, g % 4, 'row' FROM (" + series + ") AS s");
  // `code` is unique in the data but not declared so. It lets the test tell rows apart while the
  // server knows of no key.
  exec(sid, "CREATE TABLE " + qn("loose") + " (grp int NOT NULL, code int NOT NULL, filler varchar(20))");
  exec(sid, "INSERT INTO " + qn("loose") + " SELECT g % 4, (g * 7919) % " + std::to_string(kRows) +
                ", 'row' FROM (" + series + ") AS s");
  if (pg()) exec(sid, "ANALYZE " + qn("keyed") + "; ANALYZE " + qn("loose"));

  // The number is the position of the column that identifies a row: `id` at 0 in one table, `code`
  // at 1 in the other. `grp` is at the other of these two positions.
  for (const auto& [table, key] : {std::pair{"keyed", 0}, std::pair{"loose", 1}}) {
    for (bool desc : {false, true}) {
      SCOPED_TRACE(std::string(table) + (desc ? " descending" : " ascending"));
      std::set<std::string> keys;
      std::size_t seen = 0;
      // Kept across pages, so the order is also checked from the last row of one page to the first
      // of the next. Comparing as text works because the groups are single digits, 0 to 3.
      std::string last_group;
      for (int offset = 0; offset < kRows; offset += 70) {
        Json page = fetch(Json{{"table", table},
                               {"limit", 70},
                               {"offset", offset},
                               {"sorts", Json::array({Json{{"column", "grp"}, {"desc", desc}}})}});
        for (const auto& row : page["result"]["rows"]) {
          keys.insert(row[key].get<std::string>());
          ++seen;
          // Still sorted on the column asked for.
          const std::string group = row[key == 0 ? 1 : 0].get<std::string>();
          if (!last_group.empty()) {
            EXPECT_TRUE(desc ? group <= last_group : group >= last_group);
          }
          last_group = group;
        }
      }
      // Both counts are needed: a row shown twice in place of another leaves `seen` at 3000 but
      // makes `keys` smaller.
      EXPECT_EQ(seen, static_cast<std::size_t>(kRows));
      EXPECT_EQ(keys.size(), static_cast<std::size_t>(kRows));
    }
  }
  Json page = fetch(Json{{"table", "keyed"}, {"limit", 1}, {"sorts", Json::array({Json{{"column", "grp"}}})}});
  EXPECT_EQ(page["sql"], "SELECT * FROM " + qn("keyed") + " ORDER BY " + qi("grp") + " ASC, " + qi("id") +
                             " LIMIT 1 OFFSET 0");
  // The remaining columns follow in table order, without `code`, which the sort already names.
  page = fetch(Json{{"table", "loose"}, {"limit", 1}, {"sorts", Json::array({Json{{"column", "code"}}})}});
  EXPECT_EQ(page["sql"], "SELECT * FROM " + qn("loose") + " ORDER BY " + qi("code") + " ASC, " + qi("grp") + ", " +
                             qi("filler") + " LIMIT 1 OFFSET 0");
}

// Binary values reach the page as "0x" and their hexadecimal digits, and every row change that the page makes
// from them (a duplicated row, an edit keyed by a binary key or by every column of a table without a key, a
// deletion) writes back exactly the bytes that were read. PostgreSQL bytea keeps its own exact text.
TEST_P(TablePage, BinaryValuesRoundTripExactly) {
  if (!ready) return;
  // `type` is used twice, in the CREATE TABLE and as the type name expected back, so it must be
  // spelled as the server reports it.
  struct Column {
    std::string name;
    std::string type;
  };
  std::vector<Column> columns;
  // `bytes_row`, `shown` and `columns` run in parallel, one entry per column in the same order.
  // `note` comes after them and is in none of the three.
  std::string bytes_row;
  std::vector<std::string> shown;
  if (pg()) {
    for (const char* name : {"k", "vb", "bl"}) columns.push_back(Column{name, "bytea"});
    columns.push_back(Column{"bt", "bit(12)"});
    bytes_row = R"('\x00ff10e9'::bytea, '\xdeadbeef00ff'::bytea, '\xc3ff00'::bytea, B'101000000001')";
    shown = {"\\x00ff10e9", "\\xdeadbeef00ff", "\\xc3ff00", "101000000001"};
  } else {
    columns.push_back(Column{"k", "binary(4)"});
    columns.push_back(Column{"vb", "varbinary(16)"});
    columns.push_back(Column{"bl", "blob"});
    columns.push_back(Column{"bt", "bit(12)"});
    bytes_row = "X'00FF10E9', X'DEADBEEF00FF', X'C3FF00', b'101000000001'";
    // MariaDB's bit column is shown as a decimal number: 101000000001 in binary is 2048 + 512 + 1
    // = 2561.
    shown = {"0x00FF10E9", "0xDEADBEEF00FF", "0xC3FF00", "2561"};
  }
  // The page marks the cells of binary columns, as it does from the column types it is given.
  auto cell = [&](const std::string& column, const Json& value) {
    Json c = Json::object();
    c["column"] = column;
    c["value"] = value;
    if (column != "note") c["binary"] = true;
    return c;
  };
  // Applies one change as the page sends it.
  auto apply = [&](const std::string& kind, const std::string& table, const Json& key, const Json& values) {
    // Only builds the arguments; the caller sends them through `ok` or `err`. An insert passes an
    // empty key and a delete passes empty values.
    Json change = Json::object();
    change["kind"] = kind;
    change["schema"] = schema;
    change["table"] = table;
    change["key"] = key;
    change["values"] = values;
    Json a = args(sid);
    a["changes"] = Json::array();
    a["changes"].push_back(change);
    return a;
  };
  // Lets the server spell out the stored bytes, so the check does not depend on how the page shows
  // them. On PostgreSQL the first row gives `00ff10e9,deadbeef00ff,c3ff00,101000000001`, with the
  // key before the first comma.
  auto hex_of = [&](const std::string& table, const std::string& where) {
    std::string expr;
    for (const auto& c : columns) {
      // By default `||` means a logical OR on MariaDB, so there the parts become arguments of
      // CONCAT.
      if (!expr.empty()) expr += pg() ? " || ',' || " : ", ',', ";
      expr += pg() ? (c.type == "bytea" ? "encode(" + qi(c.name) + ", 'hex')" : qi(c.name) + "::text")
                   : "HEX(" + qi(c.name) + ")";
    }
    return scalar(sid, "SELECT " + (pg() ? expr : "CONCAT(" + expr + ")") + " FROM " + qn(table) + " WHERE " + where);
  };
  for (const bool keyed : {true, false}) {
    const std::string t = keyed ? "bin" : "bin_loose";
    SCOPED_TRACE(t);
    std::string ddl;
    for (const auto& c : columns) {
      ddl += qi(c.name) + " " + c.type + (keyed && c.name == "k" ? " PRIMARY KEY" : "") + ", ";
    }
    exec(sid, "CREATE TABLE " + qn(t) + " (" + ddl + qi("note") + " varchar(10))");
    exec(sid, "INSERT INTO " + qn(t) + " VALUES (" + bytes_row + ", 'a')");
    const std::string first = pg() ? "encode(" + qi("k") + ", 'hex') = '00ff10e9'" : qi("k") + " = X'00FF10E9'";
    const std::string expected = hex_of(t, first);
    // If the row were not found here, later comparisons could pass by setting one missing result
    // against another.
    ASSERT_NE(expected, "<none>");

    Json page = fetch(Json{{"table", t}});
    ASSERT_EQ(page["result"]["rows"].size(), 1u);
    const Json row = page["result"]["rows"][0];
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(row[i], shown[i]) << columns[i].name;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(page["result"]["columns"][i]["typeName"], columns[i].type);
    }

    // A filter on a binary column finds the row by the value shown (as the quick filter and a foreign key do).
    Json found = fetch(Json{{"table", t}, {"filters", Json::array({filter("bl", "=", shown[2])})}});
    EXPECT_EQ(found["total"], 1) << found["sql"];
    // 0x01 matches no row, so the one hit must come from the second item of the list.
    found = fetch(Json{{"table", t}, {"filters", Json::array({filter("k", "IN", "0x01, " + shown[0])})}});
    EXPECT_EQ(found["total"], 1) << found["sql"];

    // Duplicate with a new key.
    const std::string new_key = pg() ? "\\x00000002" : "0x00000002";
    Json values = Json::array();
    values.push_back(cell("k", new_key));
    // Starts at 1 because the key has just been given its new value. The other cells are sent back
    // exactly as they were read.
    for (std::size_t i = 1; i < columns.size(); ++i) values.push_back(cell(columns[i].name, row[i]));
    values.push_back(cell("note", "b"));
    ok("apply_changes", apply("insert", t, Json::array(), values));
    const std::string second = pg() ? "encode(" + qi("k") + ", 'hex') = '00000002'" : qi("k") + " = X'00000002'";
    const std::string copied = hex_of(t, second);
    // The keys differ by design, so both texts are compared from the first comma on.
    EXPECT_EQ(copied.substr(copied.find(',')), expected.substr(expected.find(',')));

    // An edit of another column, keyed as the page keys it: the primary key, else every column as loaded.
    Json key = Json::array();
    if (keyed) {
      key.push_back(cell("k", row[0]));
    } else {
      // The duplicate differs from this row in `k` and `note`, so the full set of columns still
      // picks out a single row.
      for (std::size_t i = 0; i < columns.size(); ++i) key.push_back(cell(columns[i].name, row[i]));
      key.push_back(cell("note", "a"));
    }
    Json edited = Json::array();
    edited.push_back(cell("note", "edited"));
    ok("apply_changes", apply("update", t, key, edited));
    EXPECT_EQ(scalar(sid, "SELECT " + qi("note") + " FROM " + qn(t) + " WHERE " + first), "edited");
    // Changing `note` must leave the bytes of the binary columns as they were.
    EXPECT_EQ(hex_of(t, first), expected);

    // The binary key itself edited, then the row deleted by its new key.
    if (keyed) {
      // `binary(4)` fills short values with zero bytes on the right, so 0x0A is stored as 0A000000
      // and the deletion below must name all four bytes. `bytea` adds nothing, so the PostgreSQL
      // key is written in full from the start.
      const std::string moved = pg() ? "\\x0000000a" : "0x0A";
      Json old_key = Json::array();
      old_key.push_back(cell("k", row[0]));
      Json new_key_values = Json::array();
      new_key_values.push_back(cell("k", moved));
      ok("apply_changes", apply("update", t, old_key, new_key_values));
      const std::string where =
          pg() ? "encode(" + qi("k") + ", 'hex') = '0000000a'" : qi("k") + " = X'0A000000'";
      EXPECT_EQ(scalar(sid, "SELECT " + qi("note") + " FROM " + qn(t) + " WHERE " + where), "edited");
      Json moved_key = Json::array();
      moved_key.push_back(cell("k", pg() ? moved : "0x0A000000"));
      ok("apply_changes", apply("delete", t, moved_key, Json::array()));
      // The duplicate with key 00000002 is the row that remains; the refusal check after the loop
      // counts on it.
      EXPECT_EQ(scalar(sid, "SELECT COUNT(*) FROM " + qn(t)), "1");
    }
  }
  if (!pg()) {
    // Text that is not hexadecimal is refused for a binary column; nothing is written.
    Json values = Json::array();
    // The key is valid, so the refusal can only be due to `bl`.
    values.push_back(cell("k", "0x01"));
    values.push_back(cell("bl", "DEAD\xEF\xBF\xBD"));
    EXPECT_EQ(err("apply_changes", apply("insert", "bin", Json::array(), values)),
              R"(Column "bl" holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, )"
              "or as a number");
    EXPECT_EQ(scalar(sid, "SELECT COUNT(*) FROM " + qn("bin")), "1");
  }
}

// The catalogue's estimate replaces the exact count of an unfiltered table above 500,000 rows.
TEST_P(TablePage, EstimateAboveTheExactCountLimit) {
  if (!ready) return;
  const std::string t = qn("big");
  if (pg()) {
    // Autovacuum could analyse the table during the test and overwrite the row estimate set by
    // hand below.
    exec(sid, "CREATE TABLE " + t + " (id int) WITH (autovacuum_enabled = false)");
    exec(sid, "INSERT INTO " + t + " SELECT generate_series(1, 3)");
    // Never analysed: the catalogue says -1, so the count is exact.
    Json fresh = fetch(Json{{"table", "big"}});
    EXPECT_EQ(fresh["total"], 3);
    EXPECT_FALSE(fresh["estimated"].get<bool>());
    // PostgreSQL lets ordinary roles make no direct changes to `pg_class`, so the estimate is set
    // through a second session.
    const std::string admin = connect(true);
    auto set_estimate = [&](const std::string& n) {
      // `t` is already quoted and qualified. `lit` wraps that whole name in a string, which the
      // cast to `regclass` parses back into the table.
      exec(admin, "UPDATE pg_catalog.pg_class SET reltuples = " + n + " WHERE oid = " + lit(t) + "::regclass");
    };
    // The table holds three rows, so a total of 500001 can only have come from the catalogue.
    set_estimate("500001");
    Json est = fetch(Json{{"table", "big"}});
    EXPECT_EQ(est["total"], 500001);
    EXPECT_TRUE(est["estimated"].get<bool>());
    // The estimate covers the whole table and says nothing about a condition, so filtered rows are
    // counted: ids 2 and 3.
    Json filtered = fetch(Json{{"table", "big"}, {"rawWhere", "id > 1"}});
    EXPECT_EQ(filtered["total"], 2);
    EXPECT_FALSE(filtered["estimated"].get<bool>());
    // The limit itself still counts as small enough: at 500000 the rows are counted and the total
    // is 3 again.
    set_estimate("500000");
    Json exact = fetch(Json{{"table", "big"}});
    EXPECT_EQ(exact["total"], 3);
    EXPECT_FALSE(exact["estimated"].get<bool>());
  } else {
    // MyISAM keeps an exact row count in the catalogue.
    exec(sid, "CREATE TABLE " + t + " (id int PRIMARY KEY) ENGINE=MyISAM");
    exec(sid, "INSERT INTO " + t + " SELECT seq FROM seq_1_to_500001");
    // Asks for more than one page may hold: the limit is cut to 100000, in the rows as well as in
    // the statement reported.
    Json est = fetch(Json{{"table", "big"}, {"limit", 250000}});
    EXPECT_EQ(est["total"], 500001);
    EXPECT_TRUE(est["estimated"].get<bool>());
    EXPECT_EQ(est["result"]["rows"].size(), 100000u);
    EXPECT_TRUE(est["sql"].get<std::string>().ends_with(" LIMIT 100000 OFFSET 0"));
    // One row fewer brings the catalogue's figure down to 500000, where the exact count applies
    // again.
    exec(sid, "DELETE FROM " + t + " WHERE id = 500001");
    Json exact = fetch(Json{{"table", "big"}, {"limit", 1}});
    EXPECT_EQ(exact["total"], 500000);
    EXPECT_FALSE(exact["estimated"].get<bool>());
    // A view has no row estimate.
    exec(sid, "CREATE VIEW " + qn("bigv") + " AS SELECT * FROM " + t + " WHERE id <= 10");
    Json view = fetch(Json{{"table", "bigv"}, {"limit", 1}});
    EXPECT_EQ(view["total"], 10);
    EXPECT_FALSE(view["estimated"].get<bool>());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, TablePage, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
