// Schemas, objects, table structure, information, DDL, the overview and the schema-wide search on both
// servers.

#include "query_fixture.h"

namespace tabulo::test {
namespace {

// Exercises the browsing commands against live PostgreSQL and MySQL-family servers. A test creates
// objects through the fixture's session `sid`, mostly with `exec`, sends a command by name with
// `ok` or `err`, and compares the JSON reply. Object names are built with `qn` and `qi`, so what
// is created and what is looked up stay in the fixture's `schema`. Where the servers differ,
// `pg()` picks the SQL and the expected reply. Schemas made beside the fixture's own are entered
// in `extra_schemas`, while server-wide accounts are dropped by the test that made them.
class SchemaBrowse : public QueryTest {
 protected:
  // The schema key is set even when the name is empty, so `sa("")` sends an explicit empty schema.
  // The table key is left out when empty, which is the form the schema-level commands take.
  Json sa(const std::string& schema_name, const std::string& table = "") {
    Json a = args(sid);
    a["schema"] = schema_name;
    if (!table.empty()) a["table"] = table;
    return a;
  }
  // An empty `in_schema` stands for the fixture's schema, so this helper cannot be used to ask
  // about an empty schema name.
  Json structure(const std::string& table, const std::string& in_schema = "") {
    return ok("table_structure", sa(in_schema.empty() ? schema : in_schema, table));
  }
  // A given session replaces `sid` while the schema stays the same, so one search can be repeated
  // with another user's rights.
  Json search(const std::string& term, const std::string& session = "") {
    Json a = sa(schema);
    if (!session.empty()) a["sessionId"] = session;
    a["term"] = term;
    return ok("search_database", a);
  }
  // Takes a list of plain strings or a list of objects with a "table" key; an element that is
  // neither makes the JSON access throw.
  static std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.is_string() ? v.get<std::string>() : v.at("table").get<std::string>());
    return out;
  }
};

TEST_P(SchemaBrowse, SchemasAndCurrentSchema) {
  if (!ready) return;
  // The name holds the quote characters of both drivers, so whichever server runs has one that
  // must be doubled and one that must pass unchanged.
  const std::string odd = schema + "q\"`x";
  // Entered before the CREATE, so a failure further down cannot leave the schema unlisted.
  extra_schemas.push_back(odd);
  exec(sid, pg() ? "CREATE SCHEMA " + qi(odd) : "CREATE DATABASE " + qi(odd));
  Json list = ok("list_schemas", args(sid));
  auto has = [&](const std::string& n) { return std::find(list.begin(), list.end(), Json(n)) != list.end(); };
  EXPECT_TRUE(has(schema));
  EXPECT_TRUE(has(odd));
  // The PostgreSQL list leaves out the system schemas but keeps public; the other server's list
  // does include information_schema.
  if (pg()) {
    EXPECT_FALSE(has("pg_catalog"));
    EXPECT_FALSE(has("information_schema"));
    EXPECT_TRUE(has("public"));
  } else {
    EXPECT_TRUE(has("information_schema"));
  }

  // A successful change replies null. The schema recorded by the session and the one the server
  // uses are then checked separately, since either could change without the other.
  EXPECT_TRUE(ok("set_schema", sa(odd)).is_null());
  EXPECT_EQ(ok("session_info", args(sid))["schema"], odd);
  EXPECT_EQ(scalar(sid, pg() ? "SELECT current_schema()" : "SELECT DATABASE()"), odd);
  if (pg()) {
    // The path is the quoted name followed by public. For a schema s the name is sq"`x, and the
    // expected text is "sq""`x", public: only the double quote is doubled.
    EXPECT_EQ(scalar(sid, "SHOW search_path"),
              "\"" + std::string(odd).replace(odd.find('"'), 1, "\"\"") + "\", public");
  }

  // A refused change keeps the schema the session had.
  if (!pg()) {
    // MySQL refuses a database that does not exist, so a missing name is enough to make the change
    // fail.
    EXPECT_TRUE(err("set_schema", sa(schema + "_missing")).starts_with("ERROR 1049 (42000): "));
    EXPECT_EQ(ok("session_info", args(sid))["schema"], odd);
  } else {
    // PostgreSQL accepts a missing schema in a search path, so the refusal is provoked with an
    // empty name, which is not a valid quoted identifier.
    EXPECT_TRUE(err("set_schema", sa("")).starts_with("ERROR: "));
    EXPECT_EQ(ok("session_info", args(sid))["schema"], odd);
  }
  // An id that belongs to no session gets the same error as a closed one.
  EXPECT_EQ(err("list_schemas", args("gone")), "connection is closed");
}

TEST_P(SchemaBrowse, ObjectsOfASchema) {
  if (!ready) return;
  // The tables are created in reverse name order, so a_table coming first in the reply shows
  // sorting and not creation order.
  exec(sid, "CREATE TABLE " + qn("b_table") + " (id int)");
  exec(sid, "CREATE TABLE " + qn("a_table") + " (id int)");
  exec(sid, "CREATE VIEW " + qn("v_view") + " AS SELECT id FROM " + qn("a_table"));
  if (pg()) {
    // A materialized view must be listed with the views and a partitioned table with the tables.
    // The sequence must appear in none of the three lists.
    exec(sid, "CREATE MATERIALIZED VIEW " + qn("m_view") + " AS SELECT 1 AS x");
    exec(sid, "CREATE TABLE " + qn("p_parted") + " (id int) PARTITION BY RANGE (id)");
    exec(sid, "CREATE SEQUENCE " + qn("s_seq"));
    exec(sid, "CREATE FUNCTION " + qn("f") + "(a int) RETURNS int LANGUAGE sql AS 'SELECT a'");
    // Two overloads share one name; the PostgreSQL reply lists that name once.
    exec(sid, "CREATE FUNCTION " + qn("f") + "(a text) RETURNS text LANGUAGE sql AS 'SELECT a'");
  } else {
    exec(sid, "CREATE FUNCTION " + qn("f") + "(a int) RETURNS int RETURN a");
    // A function and a procedure may share a name here. They are two objects, so "f" is expected
    // twice.
    exec(sid, "CREATE PROCEDURE " + qn("f") + "() SELECT 1");
  }
  Json objects = ok("list_objects", sa(schema));
  if (pg()) {
    EXPECT_EQ(
        objects,
        Json::parse(R"({"tables":["a_table","b_table","p_parted"],"views":["m_view","v_view"],"functions":["f"]})"));
  } else {
    EXPECT_EQ(objects, Json::parse(R"({"tables":["a_table","b_table"],"views":["v_view"],"functions":["f","f"]})"));
  }
  // An unknown or empty schema is not an error: the three keys are still there, each with an empty
  // list.
  EXPECT_EQ(ok("list_objects", sa(schema + "_none")), Json::parse(R"({"tables":[],"views":[],"functions":[]})"));
  EXPECT_EQ(ok("list_objects", sa("")), Json::parse(R"({"tables":[],"views":[],"functions":[]})"));
}

TEST_P(SchemaBrowse, StructureOfKeysIndexesAndForeignKeys) {
  if (!ready) return;
  // The UNIQUE constraint on (x, y) is needed because the two-column foreign key of the child must
  // refer to a unique key.
  exec(sid, "CREATE TABLE " + qn("parent") + " (x int, y int, id int PRIMARY KEY, UNIQUE (x, y))");
  // The primary key is declared as (b, a) against the column order a, b, so the checks below can
  // tell key order from column order.
  exec(sid, "CREATE TABLE " + qn("child") +
                " (a int NOT NULL, b varchar(20) NOT NULL DEFAULT 'it''s', "
                "px int, py int, pid int, note text, PRIMARY KEY (b, a), "
                "FOREIGN KEY (px, py) REFERENCES " +
                qn("parent") +
                " (x, y), "
                "FOREIGN KEY (pid) REFERENCES " +
                qn("parent") + " (id))");
  if (pg()) {
    // The partial index is created before the expression index, against their name order; the
    // index positions checked below depend on sorting.
    exec(sid, "CREATE UNIQUE INDEX " + qi("child_partial") + " ON " + qn("child") + " (px) WHERE px > 0");
    exec(sid, "CREATE INDEX " + qi("child_expr") + " ON " + qn("child") + " (lower(note), (px + py))");
    exec(sid, "COMMENT ON COLUMN " + qn("child") + ".note IS 'the note'");
  } else {
    // A text column can be indexed here only with a prefix length, hence note(10).
    exec(sid, "CREATE INDEX " + qi("child_note") + " ON " + qn("child") + " (note(10), px)");
    // MODIFY replaces the whole column definition, so the type has to be stated again along with
    // the comment.
    exec(sid, "ALTER TABLE " + qn("child") + " MODIFY note text COMMENT 'the note'");
  }
  Json s = structure("child");
  // Key order is kept, so b comes first although a is the first column of the table.
  EXPECT_EQ(s["primaryKey"], Json::parse(R"(["b","a"])"));
  ASSERT_EQ(s["columns"].size(), 6u);
  EXPECT_TRUE(s["columns"][0]["isPrimary"].get<bool>());
  EXPECT_TRUE(s["columns"][1]["isPrimary"].get<bool>());
  EXPECT_FALSE(s["columns"][0]["nullable"].get<bool>());
  // A default is reported as SQL text, not as the bare value it's: the quotes stay and the inner
  // one stays doubled. PostgreSQL also adds the cast to the column type.
  EXPECT_EQ(s["columns"][1]["default"], pg() ? "'it''s'::character varying" : "'it''s'");
  EXPECT_EQ(s["columns"][5]["comment"], "the note");
  // A column without a default gives JSON null, which differs from the text NULL in quotes.
  EXPECT_TRUE(s["columns"][3]["default"].is_null());
  const Json fk_pid = Json{{"schema", schema}, {"table", "parent"}, {"column", "id"}};
  EXPECT_EQ(s["columns"][4]["foreign"], fk_pid);
  if (pg()) {
    // Columns of a two-column foreign key carry no reference on PostgreSQL.
    EXPECT_TRUE(s["columns"][2]["foreign"].is_null());
    // The primary key's index comes ahead of the others, which follow in name order: child_expr
    // before child_partial, although it was created second.
    EXPECT_EQ(s["indexes"][0]["name"], "child_pkey");
    EXPECT_EQ(s["indexes"][0]["algorithm"], "BTREE");
    EXPECT_EQ(s["indexes"][0]["columns"], "b, a");
    EXPECT_EQ(s["indexes"][1]["name"], "child_expr");
    EXPECT_EQ(s["indexes"][1]["columns"], "lower(note), (px + py)");
    EXPECT_EQ(s["indexes"][2]["name"], "child_partial");
    EXPECT_TRUE(s["indexes"][2]["unique"].get<bool>());
    EXPECT_EQ(s["indexes"][2]["condition"], "(px > 0)");
    // Only a partial index carries a condition; for the plain expression index the field is null.
    EXPECT_TRUE(s["indexes"][1]["condition"].is_null());
  } else {
    // Here the columns of the two-column key are paired one by one with what they refer to: px
    // with x, and py with y.
    EXPECT_EQ(s["columns"][2]["foreign"], (Json{{"schema", schema}, {"table", "parent"}, {"column", "x"}}));
    EXPECT_EQ(s["columns"][3]["foreign"], (Json{{"schema", schema}, {"table", "parent"}, {"column", "y"}}));
    EXPECT_EQ(s["indexes"][0]["name"], "PRIMARY");
    EXPECT_TRUE(s["indexes"][0]["primary"].get<bool>());
    EXPECT_EQ(s["indexes"][0]["columns"], "b, a");
    bool found = false;
    // The index is found by name because InnoDB also makes indexes for the foreign keys, so its
    // position is not a given.
    for (const auto& idx : s["indexes"]) {
      if (idx["name"] == "child_note") {
        found = true;
        // The prefix length is not part of the reply: note(10) is listed as note.
        EXPECT_EQ(idx["columns"], "note, px");
        EXPECT_FALSE(idx["unique"].get<bool>());
        EXPECT_TRUE(idx["condition"].is_null());
      }
    }
    EXPECT_TRUE(found);
  }
  // A table that does not exist gives an empty structure with its three keys, not an error.
  EXPECT_EQ(structure("no_such_table"), Json::parse(R"({"columns":[],"indexes":[],"primaryKey":[]})"));
  // Names that need quoting reach the catalogue as literals.
  const std::string odd = "we'ird\\\"name";
  // The table name reads we'ird\"name. The single quote would end a string literal early, and the
  // backslash is an escape character in MySQL literals, so both need care in a catalogue query.
  exec(sid, "CREATE TABLE " + qn(odd) + " (" + qi("c'ol") + " int PRIMARY KEY)");
  EXPECT_EQ(structure(odd)["primaryKey"], Json::array({"c'ol"}));
}

TEST_P(SchemaBrowse, DefaultsAndColumnKinds) {
  if (!ready) return;
  if (pg()) {
    // The columns cover what PostgreSQL can put in place of a plain default: an identity, a
    // generated expression, a sequence and a function call.
    exec(sid, "CREATE TABLE " + qn("k") +
                  " (id bigint GENERATED ALWAYS AS IDENTITY, a int, "
                  "b int GENERATED ALWAYS AS (a * 2) STORED, s serial, t timestamptz DEFAULT now())");
    Json c = structure("k")["columns"];
    EXPECT_EQ(c[0]["extra"], "identity");
    EXPECT_EQ(c[2]["extra"], "generated");
    // The expression of a generated column is reported as its default; only "extra" tells it from
    // a real one.
    EXPECT_EQ(c[2]["default"], "(a * 2)");
    // A serial column draws from a sequence named after table and column, k_s_seq here. The schema
    // is written without quotes, so the check relies on a fixture name that needs none.
    EXPECT_EQ(c[3]["default"], "nextval('" + schema + ".k_s_seq'::regclass)");
    EXPECT_EQ(c[4]["default"], "now()");
  } else {
    // Each column has its own form of default. Columns g and h are a pair: DEFAULT NULL must read
    // back as null, while the string 'NULL' must keep its quotes.
    exec(sid, "CREATE TABLE " + qn("k") +
                  " (id int AUTO_INCREMENT PRIMARY KEY, a varchar(10) DEFAULT 'abc', "
                  "b varchar(10) DEFAULT '', c varchar(10) DEFAULT 'a\\\\b', d int DEFAULT 0, "
                  "e decimal(5,2) DEFAULT 2.50, f timestamp NULL DEFAULT CURRENT_TIMESTAMP, "
                  "g varchar(10) DEFAULT NULL, h varchar(10) DEFAULT 'NULL', i varchar(36) DEFAULT uuid(), "
                  "j int NOT NULL)");
    Json c = structure("k")["columns"];
    EXPECT_EQ(c[0]["extra"], "auto_increment");
    EXPECT_TRUE(c[0]["default"].is_null());
    EXPECT_EQ(c[1]["default"], "'abc'");
    EXPECT_EQ(c[2]["default"], "''");
    // After C++ unescaping the SQL holds 'a\\b', which is the value a\b. The reply keeps the
    // backslash doubled, so the text can be used in SQL again.
    EXPECT_EQ(c[3]["default"], "'a\\\\b'");
    EXPECT_EQ(c[4]["default"], "0");
    EXPECT_EQ(c[5]["default"], "2.50");
    EXPECT_EQ(c[6]["default"], "current_timestamp()");
    EXPECT_TRUE(c[7]["default"].is_null());
    EXPECT_EQ(c[8]["default"], "'NULL'");
    EXPECT_EQ(c[9]["default"], "uuid()");
    // A NOT NULL column without a default also reads null, just like g above; the "nullable" field
    // tells the two apart.
    EXPECT_TRUE(c[10]["default"].is_null());
    // The defaults read back are SQL text: a table built from them has the same defaults.
    std::string cols;
    // Rebuilds the column list from the reply alone, so h becomes `h` varchar(10) NULL DEFAULT
    // 'NULL'. NULL is spelled out because a timestamp column may otherwise become NOT NULL. The id
    // is left out: its auto_increment is not part of the default.
    for (const auto& col : c) {
      if (col["name"] == "id") continue;
      cols += (cols.empty() ? "" : ", ") + qi(col["name"].get<std::string>()) + " " +
              col["dataType"].get<std::string>() + (col["nullable"].get<bool>() ? " NULL" : " NOT NULL") +
              (col["default"].is_null() ? "" : " DEFAULT " + col["default"].get<std::string>());
    }
    exec(sid, "CREATE TABLE " + qn("k2") + " (" + cols + ")");
    Json c2 = structure("k2")["columns"];
    // k2 has no id column, so its columns sit one place earlier: c[1] is compared with c2[0].
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_EQ(c2[i - 1]["default"], c[i]["default"]) << c[i]["name"];
  }
}

TEST_P(SchemaBrowse, TableInformation) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("i") + " (id int PRIMARY KEY)");
  exec(sid, "CREATE VIEW " + qn("iv") + " AS SELECT id FROM " + qn("i"));
  Json info = ok("table_info", sa(schema, "i"));
  std::vector<std::string> labels;
  // The information is a list of label and value pairs whose order counts: the checks below pick
  // values by position.
  for (const auto& pair : info) labels.push_back(pair[0].get<std::string>());
  if (pg()) {
    EXPECT_EQ(labels, (std::vector<std::string>{"total_size", "data_size", "index_size", "estimated_rows", "comment"}));
    // A missing comment is the text NULL, not JSON null.
    EXPECT_EQ(info[4][1], "NULL");
    EXPECT_TRUE(err("table_info", sa(schema, "missing")).starts_with("ERROR: "));
  } else {
    EXPECT_EQ(labels, (std::vector<std::string>{"engine", "estimated_rows", "data_size", "index_size", "total_size",
                                                "auto_increment", "collation", "created", "comment"}));
    EXPECT_EQ(info[0][1], "InnoDB");
    // Even an empty InnoDB table takes up one page, 16 KB at the default page size, so the data
    // size is not zero.
    EXPECT_EQ(info[2][1], "16 KB");
    EXPECT_EQ(info[8][1], "NULL");
    // Here an unknown table is no error, unlike on PostgreSQL: the labels still come, with NULL as
    // each value.
    for (const auto& pair : ok("table_info", sa(schema, "missing"))) EXPECT_EQ(pair[1], "NULL");
    // A view has no storage of its own, so engine (position 0) and data size (position 2) read
    // NULL.
    Json view = ok("table_info", sa(schema, "iv"));
    EXPECT_EQ(view[0][1], "NULL");
    EXPECT_EQ(view[2][1], "NULL");
    EXPECT_TRUE(ok("table_ddl", sa(schema, "iv")).get<std::string>().ends_with(";"));
  }
}

// The PostgreSQL DDL, run in an empty schema of the same name, gives back the same structure.
TEST_P(SchemaBrowse, DdlRoundTrip) {
  if (!ready) return;
  // On this server only the outer shape of the text is checked. The table name in it carries no
  // schema, unlike in the PostgreSQL text.
  if (!pg()) {
    exec(sid, "CREATE TABLE " + qn("d") + " (id int PRIMARY KEY, v varchar(5))");
    const std::string ddl = ok("table_ddl", sa(schema, "d")).get<std::string>();
    EXPECT_TRUE(ddl.starts_with("CREATE TABLE `d` (")) << ddl;
    EXPECT_TRUE(ddl.ends_with(";"));
    EXPECT_TRUE(err("table_ddl", sa(schema, "missing")).starts_with("ERROR 1146"));
    return;
  }
  // Brings together the column forms the DDL has to reproduce: both kinds of identity, a stored
  // expression, a named key over two columns and a name that needs quoting.
  exec(sid, "CREATE TABLE " + qn("Odd \"T\"") +
                " (id bigint GENERATED ALWAYS AS IDENTITY, "
                "k int GENERATED BY DEFAULT AS IDENTITY, a int NOT NULL DEFAULT 0, "
                "b int GENERATED ALWAYS AS (a * 2) STORED, note text, "
                "CONSTRAINT " +
                qi("custom key") + " PRIMARY KEY (id, a), UNIQUE (note))");
  exec(sid, "CREATE INDEX " + qi("odd_expr") + " ON " + qn("Odd \"T\"") + " (lower(note)) WHERE a > 1");
  exec(sid, "CREATE INDEX " + qi("odd_hash") + " ON " + qn("Odd \"T\"") + " USING hash (note)");
  // An index whose name is the name of a primary key elsewhere is still part of the DDL.
  exec(sid, "CREATE TABLE " + qn("other") + " (x int CONSTRAINT " + qi("shared_name") + " PRIMARY KEY)");
  exec(sid, "CREATE INDEX " + qi("odd_shared") + " ON " + qn("Odd \"T\"") + " (k)");
  const std::string other_schema = schema + "_o";
  extra_schemas.push_back(other_schema);
  exec(sid, "CREATE SCHEMA " + qi(other_schema));
  // This key has the name of the plain index odd_shared, but in another schema. A lookup by name
  // alone would take that index for a key's index and drop it from the DDL.
  exec(sid, "CREATE TABLE " + qi(other_schema) + ".t (x int CONSTRAINT odd_shared PRIMARY KEY)");

  // Read before the schema is renamed, because the lookup goes by schema name.
  const Json before = structure("Odd \"T\"");
  const std::string ddl = ok("table_ddl", sa(schema, "Odd \"T\"")).get<std::string>();
  EXPECT_TRUE(ddl.starts_with("CREATE TABLE " + qn("Odd \"T\"") + " (\n")) << ddl;
  EXPECT_NE(ddl.find("odd_shared"), std::string::npos) << ddl;
  EXPECT_FALSE(ddl.ends_with("\n"));

  // The DDL names its schema, so it can run unchanged only if the old schema gives up that name
  // and an empty one takes it.
  const std::string moved = schema + "_old";
  extra_schemas.push_back(moved);
  exec(sid, "ALTER SCHEMA " + qi(schema) + " RENAME TO " + qi(moved));
  exec(sid, "CREATE SCHEMA " + qi(schema));
  // The DDL is passed as one batch entry although it holds the CREATE TABLE and the CREATE INDEX
  // statements together.
  ok("run_statements", Json{{"sessionId", sid}, {"statements", Json::array({ddl})}, {"transaction", true}});
  // The whole structure is compared, so a lost index, default, identity or key order would show.
  EXPECT_EQ(structure("Odd \"T\""), before) << ddl;

  // The six lines of a plain table.
  exec(sid, "CREATE TABLE " + qn("t") + " (id integer NOT NULL DEFAULT 0, note text, PRIMARY KEY (id))");
  exec(sid, "CREATE INDEX t_note ON " + qn("t") + " (note)");
  // The column part is composed with quoted names, while the index line has the unquoted form
  // PostgreSQL itself prints, with the access method filled in.
  EXPECT_EQ(ok("table_ddl", sa(schema, "t")),
            "CREATE TABLE " + qn("t") +
                " (\n  \"id\" integer NOT NULL DEFAULT 0,\n  \"note\" text,\n  PRIMARY KEY "
                "(\"id\")\n);\nCREATE INDEX t_note ON " +
                schema + ".t USING btree (note);");
  // A missing table gives a statement with no columns instead of an error, unlike the MySQL branch
  // above.
  EXPECT_EQ(ok("table_ddl", sa(schema, "missing")), "CREATE TABLE " + qn("missing") + " (\n\n);");
}

TEST_P(SchemaBrowse, Overview) {
  if (!ready) return;
  // An empty schema still replies its columns, so their names can be checked before there is a
  // row.
  Json empty = ok("item_overview", sa(schema));
  EXPECT_EQ(empty["rows"], Json::array());
  std::vector<std::string> cols;
  for (const auto& c : empty["columns"]) cols.push_back(c["name"].get<std::string>());
  const std::vector<std::string> expected_cols =
      pg() ? std::vector<std::string>{"name", "type", "estimated_rows", "total_size", "index_size", "comment"}
           : std::vector<std::string>{"name",       "type",   "estimated_rows", "total_size",
                                      "index_size", "engine", "collation",      "comment"};
  EXPECT_EQ(cols, expected_cols);
  exec(sid, "CREATE TABLE " + qn("z") + " (id int)");
  // The view a is created after the table z but must come first, which shows that rows are ordered
  // by name across both types.
  exec(sid, "CREATE VIEW " + qn("a") + " AS SELECT 1 AS x");
  Json o = ok("item_overview", sa(schema));
  ASSERT_EQ(o["rows"].size(), 2u);
  EXPECT_EQ(o["rows"][0][0], "a");
  EXPECT_EQ(o["rows"][0][1], "view");
  EXPECT_EQ(o["rows"][1][1], pg() ? "table" : "base table");
  if (pg()) {
    // PostgreSQL may keep -1 as the estimate for a table that was never analysed; the reply must
    // show 0.
    EXPECT_EQ(o["rows"][1][2], "0");
  }
}

TEST_P(SchemaBrowse, SchemaWideSearch) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("s1") + " (id int, txt varchar(40), n numeric(6,2))");
  // Rows 2 to 4 hold the characters that are special in a LIKE pattern. The last literal is one
  // backslash for MySQL and two for PostgreSQL with standard strings; a count of rows is 1 either
  // way.
  exec(sid, "INSERT INTO " + qn("s1") +
                " VALUES (1, 'Hello World', 1.5), (2, '50% off', 2), (3, 'a_b', 3), "
                "(4, 'back\\\\slash', 4), (5, NULL, 5)");
  exec(sid, "CREATE TABLE " + qn("s2") + " (word varchar(10))");
  exec(sid, "INSERT INTO " + qn("s2") + " VALUES ('hello'), ('HELLO'), ('other')");
  exec(sid, "CREATE TABLE " + qn("s3") + " (id int)");
  // The view repeats the rows of s2, so its absence from the expected hits shows that views are
  // not searched.
  exec(sid, "CREATE VIEW " + qn("sv") + " AS SELECT * FROM " + qn("s2"));

  // Maps each table to its count. The map sorts by name and so hides the order of the reply, which
  // is checked separately below.
  auto hits = [&](const std::string& term) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& h : search(term)) out[h["table"].get<std::string>()] = h["count"].get<std::uint64_t>();
    return out;
  };
  // Matching is by part of the text and ignores case: s1 has Hello World, and s2 has hello and
  // HELLO, but not other.
  EXPECT_EQ(hits("hello"), (std::map<std::string, std::uint64_t>{{"s1", 1}, {"s2", 2}}));
  EXPECT_EQ(hits("HELLO"), (std::map<std::string, std::uint64_t>{{"s1", 1}, {"s2", 2}}));
  // As a wildcard, % would match each row with a value; taken literally it is found only in 50%
  // off.
  EXPECT_EQ(hits("%"), (std::map<std::string, std::uint64_t>{{"s1", 1}}));
  EXPECT_EQ(hits("_"), (std::map<std::string, std::uint64_t>{{"s1", 1}}));
  EXPECT_EQ(hits("\\"), (std::map<std::string, std::uint64_t>{{"s1", 1}}));
  // Numbers are searched as text: the stored value reads 1.50, which contains 1.5.
  EXPECT_EQ(hits("1.5"), (std::map<std::string, std::uint64_t>{{"s1", 1}}));
  EXPECT_EQ(hits("nowhere"), (std::map<std::string, std::uint64_t>{}));
  EXPECT_EQ(search("hello")[0]["table"], "s1");  // table order, not count order

  // The condition of a hit selects exactly its rows as a table page's raw WHERE text.
  for (const auto& h : search("o")) {
    // For the term o the counts are 2 in s1 (Hello World, 50% off) and 3 in s2. The page's total,
    // filtered by the hit's own condition, has to give the same numbers.
    Json a = args(sid);
    a["query"] =
        Json{{"schema", schema}, {"table", h["table"]}, {"limit", 100}, {"offset", 0}, {"rawWhere", h["whereSql"]}};
    Json page = ok("fetch_table", a);
    EXPECT_EQ(page["total"], h["count"]) << h.dump();
  }

  // A column in another character set is searched, not skipped, whatever the term holds.
  if (!pg()) {
    exec(sid,
         "CREATE TABLE " + qn("s4") + " (l varchar(20) CHARACTER SET latin1, u varchar(20) CHARACTER SET utf8mb4)");
    exec(sid, "INSERT INTO " + qn("s4") + " VALUES ('café', '日本語'), ('plain', 'x')");
    // 日本 cannot be written in latin1 and is found in the utf8mb4 column; café is found in the
    // latin1 one. Neither term may make the search fail on the other column.
    EXPECT_EQ(hits("日本"), (std::map<std::string, std::uint64_t>{{"s4", 1}}));
    EXPECT_EQ(hits("café"), (std::map<std::string, std::uint64_t>{{"s4", 1}}));
  }

  // A table that the user may not read is left out; the others are still reported.
  const std::string reader = "q6r" + std::to_string(::getpid());
  const std::string pw = "pw" + schema;
  // Accounts belong to the server, not to the schema, so the name carries the process id and the
  // account is removed by hand at the end.
  if (pg()) {
    exec(sid, "CREATE ROLE " + reader + " LOGIN PASSWORD " + lit(pw));
    // On PostgreSQL the right to read a table is of no use without USAGE on its schema.
    exec(sid, "GRANT USAGE ON SCHEMA " + qi(schema) + " TO " + reader);
    exec(sid, "GRANT SELECT ON " + qn("s1") + " TO " + reader);
  } else {
    exec(sid, "CREATE USER '" + reader + "'@'%' IDENTIFIED BY '" + pw + "'");
    exec(sid, "GRANT SELECT ON " + qn("s1") + " TO '" + reader + "'@'%'");
    // The grant is taken back at once, so the reader ends up with SELECT on s1 only.
    exec(sid, "GRANT SELECT ON " + qn("s2") + " TO '" + reader + "'@'%'");
    exec(sid, "REVOKE SELECT ON " + qn("s2") + " FROM '" + reader + "'@'%'");
  }
  Json config = Json::object();
  const std::string p = pg() ? "TABULO_TEST_PG_" : "TABULO_TEST_MY_";
  // The profile points at the same server with the reader's name. On MySQL the database is the
  // schema itself, where the reader has its grant; on PostgreSQL the schema lies inside the
  // configured database.
  config = {{"id", ""},
            {"name", "reader"},
            {"driver", pg() ? "postgres" : "mysql"},
            {"host", env(p + "HOST").value_or("")},
            {"port", std::stoi(env(p + "PORT").value_or("0"))},
            {"user", reader},
            {"database", pg() ? env(p + "DB").value_or("") : schema},
            {"sslMode", "disable"},
            {"passwordMode", "ask"},
            {"color", ""},
            {"tag", ""},
            {"group", ""},
            {"bootstrap", ""},
            {"ssh", nullptr}};
  Json reader_session = ok("connect", Json{{"config", config}, {"password", pw}});
  // Without a session the search is skipped, but the clean-up below still runs.
  if (reader_session.is_object()) {
    const std::string rid = reader_session["id"].get<std::string>();
    Json found = search("hello", rid);
    // The owner finds hello in s1 and s2; with the reader's rights only s1 is left, and the search
    // itself still succeeds.
    EXPECT_EQ(names(found), (std::vector<std::string>{"s1"}));
    ok("disconnect", args(rid));
  }
  if (pg()) {
    // PostgreSQL refuses to drop a role that still holds privileges, so both grants are revoked
    // first. DROP USER on the other server needs no such step.
    exec(sid, "REVOKE ALL ON " + qn("s1") + " FROM " + reader);
    exec(sid, "REVOKE ALL ON SCHEMA " + qi(schema) + " FROM " + reader);
    exec(sid, "DROP ROLE " + reader);
  } else {
    exec(sid, "DROP USER '" + reader + "'@'%'");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SchemaBrowse, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
