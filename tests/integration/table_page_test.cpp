// Table pages and the quoting round trip: hostile names and values written through row changes and read
// back through fetch_table unchanged, under the servers' default and their alternative quoting modes.

#include "query_fixture.h"

namespace tabulo::test {
namespace {

class TablePage : public QueryTest {
 protected:
  Json fetch(Json query, const std::string& session = "") {
    Json a = args(session.empty() ? sid : session);
    if (!query.contains("schema")) query["schema"] = schema;
    if (!query.contains("offset")) query["offset"] = 0;
    if (!query.contains("limit")) query["limit"] = 1000;
    a["query"] = std::move(query);
    return ok("fetch_table", a);
  }
  static Json filter(const std::string& column, const std::string& op, const std::string& value) {
    Json f = Json::object();
    f["id"] = 1;
    f["enabled"] = true;
    f["column"] = column;
    f["op"] = op;
    f["value"] = value;
    return f;
  }
  static Json first_column(const Json& page) {
    Json out = Json::array();
    for (const auto& row : page["result"]["rows"]) out.push_back(row[0]);
    return out;
  }
};

const char* const kHostileValues[] = {
    "'",           "\\",     "\\'",  "''",
    "\"",          "`",      "$$",   "$a$",
    "*/",          "/*",     "--",   "#",
    "a\nb\r\nc\t", "%",      "_",    "!",
    "é",           "日本語", "😀",    "'; DROP TABLE canary; --",
    "\\\\'\\\"",   "",       "E'x'", "_utf8mb4 X'41'",
    "NULL",
};

TEST_P(TablePage, HostileNamesAndValuesRoundTrip) {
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
  for (int i = 0; i < 2000; ++i) long_text += "ab'\\\"`$é\n";

  int round = 0;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode);
    exec(sid, mode);
    const std::string t = table + std::to_string(round++);
    // A binary collation on MariaDB, so that equality and LIKE compare exactly what was written.
    exec(sid, "CREATE TABLE " + qn(t) + " (" + qi(key_col) + " int PRIMARY KEY, " + qi(val_col) +
                  (pg() ? " text, " : " text COLLATE utf8mb4_bin, ") + qi("canary") + " int)");

    std::vector<Json> expected_values;
    Json inserts = Json::array();
    int id = 0;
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
    add(long_text);
    add(nullptr);
    Json a = args(sid);
    a["changes"] = inserts;
    ok("apply_changes", a);

    // Each row updated, keyed by its hostile value (NULL by IS NULL).
    Json updates = Json::array();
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

    Json page = fetch(Json{{"table", t}});
    EXPECT_EQ(page["total"], expected_values.size());
    EXPECT_FALSE(page["estimated"].get<bool>());
    ASSERT_EQ(page["result"]["rows"].size(), expected_values.size());
    for (std::size_t i = 0; i < expected_values.size(); ++i) {
      const Json& row = page["result"]["rows"][i];
      EXPECT_EQ(row[0], std::to_string(i + 1));
      EXPECT_EQ(row[1], expected_values[i]) << "row " << i + 1;
      EXPECT_EQ(row[2], std::to_string(i + 1)) << "row " << i + 1;
    }
    // Every value is found by an equality filter, and matched literally by CONTAINS.
    for (std::size_t i = 0; i + 2 < expected_values.size(); ++i) {
      const std::string v = expected_values[i].get<std::string>();
      Json eq = fetch(Json{{"table", t}, {"filters", Json::array({filter(val_col, "=", v)})}});
      EXPECT_EQ(eq["total"], 1) << v;
      if (v.empty()) continue;
      Json has = fetch(Json{{"table", t}, {"filters", Json::array({filter(val_col, "CONTAINS", v)})}});
      EXPECT_GE(has["total"], 1) << v;
      // PostgreSQL matches without regard to letter case.
      auto fold = [&](std::string x) {
        if (pg()) {
          for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        return x;
      };
      for (const auto& row : has["result"]["rows"]) {
        const std::string cell = row[1].get<std::string>();
        EXPECT_NE(fold(cell).find(fold(v)), std::string::npos) << "CONTAINS " << v << " matched " << cell;
      }
    }
    Json structure = ok("table_structure", Json{{"sessionId", sid}, {"schema", schema}, {"table", t}});
    EXPECT_EQ(structure["primaryKey"], Json::array({key_col}));
    EXPECT_EQ(structure["columns"][1]["name"], val_col);
  }
  exec(sid, modes[0]);
}

TEST_P(TablePage, FiltersSortsPagingAndTypeNames) {
  if (!ready) return;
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

  Json sorted = fetch(Json{{"table", "p"},
                           {"limit", 2},
                           {"offset", 1},
                           {"sorts", Json::array({Json{{"column", "b"}, {"desc", true}}, Json{{"column", "a"}}})}});
  EXPECT_EQ(first_column(sorted), Json::parse(R"(["5","1"])"));
  EXPECT_EQ(sorted["total"], 5);

  auto filtered = [&](Json filters, Json raw = nullptr) {
    Json q{{"table", "p"}, {"filters", std::move(filters)}, {"sorts", Json::array({Json{{"column", "a"}}})}};
    if (!raw.is_null()) q["rawWhere"] = raw;
    Json r = fetch(q);
    EXPECT_EQ(r["total"], r["result"]["rows"].size());
    return first_column(r);
  };
  EXPECT_EQ(filtered(Json::array({filter("name", "CONTAINS", "%")})), Json::parse(R"(["1"])"));
  EXPECT_EQ(filtered(Json::array({filter("name", "CONTAINS", "_")})), Json::parse(R"(["2"])"));
  EXPECT_EQ(filtered(Json::array({filter("name", "CONTAINS", "!")})), Json::parse(R"(["3"])"));
  EXPECT_EQ(filtered(Json::array({filter("name", "BEGINS WITH", "X")})), Json::parse(R"(["1","2","3","4"])"));
  EXPECT_EQ(filtered(Json::array({filter("name", "NOT CONTAINS", "y")})), Json::array());
  EXPECT_EQ(filtered(Json::array({filter("name", "IS NULL", "")})), Json::parse(R"(["5"])"));
  EXPECT_EQ(filtered(Json::array({filter("a", "IN", "1, 3,9")})), Json::parse(R"(["1","3"])"));
  EXPECT_EQ(filtered(Json::array({filter("a", "BETWEEN", "2, 4")})), Json::parse(R"(["2","3","4"])"));
  EXPECT_EQ(filtered(Json::array({filter("a", ">", "3"), filter("name", "bogus", "z")})), Json::parse(R"(["4","5"])"));
  EXPECT_EQ(filtered(Json::array({filter("a", "<>", "1")}), " b = 3 OR a = 2 "), Json::parse(R"(["2","4","5"])"));
  EXPECT_EQ(filtered(Json::array(), "   "), Json::parse(R"(["1","2","3","4","5"])"));

  Json a = args(sid);
  a["query"] =
      Json{{"schema", schema}, {"table", "p"}, {"limit", 1}, {"offset", 0}, {"rawWhere", "no_such_column = 1"}};
  EXPECT_TRUE(err("fetch_table", a).starts_with(pg() ? "ERROR: " : "ERROR 1054")) << a.dump();
  a["query"] = Json{{"schema", schema}, {"table", "p"}, {"offset", 0}};
  EXPECT_EQ(err("fetch_table", a), "invalid args `query` for command `fetch_table`: missing field `limit`");
  a["query"] = Json{
      {"schema", schema}, {"table", "p"}, {"limit", 1}, {"offset", 0}, {"sorts", Json::array({Json{{"column", ""}}})}};
  EXPECT_FALSE(err("fetch_table", a).empty());

  // An empty schema writes the table unqualified, found through the session's own schema.
  ok("set_schema", Json{{"sessionId", sid}, {"schema", schema}});
  Json bare = fetch(Json{{"schema", ""}, {"table", "p"}, {"limit", 0}});
  EXPECT_EQ(bare["sql"], "SELECT * FROM " + qi("p") + " LIMIT 0 OFFSET 0");
  EXPECT_EQ(bare["result"]["rows"], Json::array());
  EXPECT_EQ(bare["result"]["columns"].size(), 3u);
  EXPECT_EQ(bare["total"], 5);
}

// The catalogue's estimate replaces the exact count of an unfiltered table above 500,000 rows.
TEST_P(TablePage, EstimateAboveTheExactCountLimit) {
  if (!ready) return;
  const std::string t = qn("big");
  if (pg()) {
    exec(sid, "CREATE TABLE " + t + " (id int) WITH (autovacuum_enabled = false)");
    exec(sid, "INSERT INTO " + t + " SELECT generate_series(1, 3)");
    // Never analysed: the catalogue says -1, so the count is exact.
    Json fresh = fetch(Json{{"table", "big"}});
    EXPECT_EQ(fresh["total"], 3);
    EXPECT_FALSE(fresh["estimated"].get<bool>());
    const std::string admin = connect(true);
    auto set_estimate = [&](const std::string& n) {
      exec(admin, "UPDATE pg_catalog.pg_class SET reltuples = " + n + " WHERE oid = " + lit(t) + "::regclass");
    };
    set_estimate("500001");
    Json est = fetch(Json{{"table", "big"}});
    EXPECT_EQ(est["total"], 500001);
    EXPECT_TRUE(est["estimated"].get<bool>());
    Json filtered = fetch(Json{{"table", "big"}, {"rawWhere", "id > 1"}});
    EXPECT_EQ(filtered["total"], 2);
    EXPECT_FALSE(filtered["estimated"].get<bool>());
    set_estimate("500000");
    Json exact = fetch(Json{{"table", "big"}});
    EXPECT_EQ(exact["total"], 3);
    EXPECT_FALSE(exact["estimated"].get<bool>());
  } else {
    // MyISAM keeps an exact row count in the catalogue.
    exec(sid, "CREATE TABLE " + t + " (id int PRIMARY KEY) ENGINE=MyISAM");
    exec(sid, "INSERT INTO " + t + " SELECT seq FROM seq_1_to_500001");
    Json est = fetch(Json{{"table", "big"}, {"limit", 250000}});
    EXPECT_EQ(est["total"], 500001);
    EXPECT_TRUE(est["estimated"].get<bool>());
    EXPECT_EQ(est["result"]["rows"].size(), 100000u);
    EXPECT_TRUE(est["sql"].get<std::string>().ends_with(" LIMIT 100000 OFFSET 0"));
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
