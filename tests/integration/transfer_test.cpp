// Export and import on both servers: the CSV export file holds what the page's writer would write, goes only to
// a picked path and replaces an earlier file whole or not at all; the CSV import reads the picked file in the
// core, goes in whole or not at all, keeps every value (bytes of binary columns too), refuses a bad file before
// anything is sent and names the file's line of a failing row; tables that cannot roll back say what they kept;
// the SQL export's parts put sequences, keys and views where an empty database can load them.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "query_fixture.h"
#include "support/temp_dir.h"

namespace tabulo::test {
namespace {

class Transfer : public QueryTest {
 protected:
  TempDir dir;

  std::string pick(const std::string& name) { return pick_in(std::filesystem::canonical(dir.path()), name); }
  std::string pick_in(const std::filesystem::path& folder, const std::string& name) {
    const std::string path = (folder / name).string();
    shell.queue_pick_answer(std::optional<std::string>(path));
    Reply r = call(app, "pick_path", {{"mode", "save"}, {"extensions", Json::array()}});
    EXPECT_TRUE(r.ok) << error_of(r);
    return path;
  }
  Json export_args(const std::string& sql, const std::string& path) {
    Json a = args(sid, sql);
    a["path"] = path;
    a["delimiter"] = ",";
    a["header"] = true;
    a["nullAsEmpty"] = true;
    a["lineBreakToSpace"] = false;
    a["escapeFormulas"] = true;
    return a;
  }
  // A file written and picked, imported into `table` with the file's fields in order for `columns`.
  Json import_args(const std::string& path, const std::string& table, const std::vector<std::string>& columns,
                   bool empty_as_null = true, std::string session = "") {
    Json a = args(session.empty() ? sid : session);
    a["path"] = path;
    a["schema"] = schema;
    a["table"] = table;
    a["delimiter"] = ",";
    a["header"] = true;
    a["emptyAsNull"] = empty_as_null;
    a["columns"] = columns;
    Json fields = Json::array();
    for (std::size_t i = 0; i < columns.size(); ++i) fields.push_back(i);
    a["fields"] = fields;
    return a;
  }
  std::string file(const std::string& name, const std::string& contents) {
    const std::string path = pick(name);
    write_file(path, contents);
    return path;
  }
  std::string count(const std::string& table) { return scalar(sid, "SELECT count(*) FROM " + qn(table)); }
  static std::string read(const std::string& path) { return read_file(path); }
  // One CSV field as the export writes it: quoted when needed, quotes doubled.
  static std::string field(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos && !v.empty()) return v;
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
};

TEST_P(Transfer, ExportWritesThePagesCsvToAPickedFileOnly) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("t") + " (id int PRIMARY KEY, note varchar(40))");
  exec(sid, "INSERT INTO " + qn("t") + " VALUES (1, 'say \"hi\", there'), (2, NULL), (3, '=1+1'), (4, '-2.5')");
  const std::string sql = "SELECT * FROM " + qn("t") + " ORDER BY id";

  const std::string elsewhere = (std::filesystem::canonical(dir.path()) / "not-picked.csv").string();
  EXPECT_NE(err("export_csv", export_args(sql, elsewhere)), "");
  EXPECT_FALSE(std::ifstream(elsewhere).good());

  const std::string path = pick("t.csv");
  EXPECT_EQ(ok("export_csv", export_args(sql, path)), Json(4));
  EXPECT_EQ(read(path), "id,note\n1,\"say \"\"hi\"\", there\"\n2,\n3,'=1+1\n4,-2.5\n");
  EXPECT_NE(err("export_csv", export_args("SELECT * FROM " + qn("missing"), path)), "");
}

// On a full disk an export fails and the earlier file stays whole, with nothing left beside it.
TEST_P(Transfer, AnExportThatFailsLeavesTheEarlierFileWhole) {
  if (!ready) return;
  SmallDisk disk(512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "No full-disk check of export_csv here: " << disk.why();
  exec(sid, "CREATE TABLE " + qn("big") + " (id int PRIMARY KEY, note varchar(200))");
  exec(sid, "INSERT INTO " + qn("big") + (pg() ? " SELECT g, repeat('x', 150) FROM generate_series(1, 20000) g"
                                               : " SELECT seq, REPEAT('x', 150) FROM seq_1_to_20000"));
  const auto folder = std::filesystem::canonical(disk.path());
  const std::string path = pick_in(folder, "big.csv");
  EXPECT_EQ(ok("export_csv", export_args("SELECT * FROM " + qn("big") + " WHERE id <= 3", path)), Json(3));
  const std::string before = read(path);
  disk.fill();
  EXPECT_EQ(err("export_csv", export_args("SELECT * FROM " + qn("big"), path)), "No space left on device");
  EXPECT_EQ(read(path), before);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.csv", "filler"}));
}

TEST_P(Transfer, ImportGoesInWholeOrNotAtAllAndNamesTheFailingLine) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("people") + " (id int PRIMARY KEY, name varchar(60) NOT NULL, note varchar(20) DEFAULT 'none')");
  std::string text = "id,name\n";
  for (int i = 1; i <= 2500; ++i) text += std::to_string(i) + "," + field("person " + std::to_string(i) + " it's \\ \"q\"") + "\n";
  EXPECT_EQ(ok("import_csv", import_args(file("people.csv", text), "people", {"id", "name"})), Json(2500));
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("people") + " WHERE note = 'none'"), "2500");
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("people") + " WHERE id = 7"), "person 7 it's \\ \"q\"");

  // The file's row 2,203 (line 2,204) breaks the primary key: none of the 2,400 rows stays, though rows were sent
  // before it, and the error names the line and shows its row readably.
  std::string more = "id,name\n";
  for (int i = 3001; i <= 5400; ++i) more += (i == 5203 ? std::string("1") : std::to_string(i)) + ",more 'x'\n";
  const std::string error = err("import_csv", import_args(file("more.csv", more), "people", {"id", "name"}));
  EXPECT_EQ(error.rfind("Line 2204: ", 0), 0u) << error;
  EXPECT_NE(error.find(pg() ? "duplicate key" : "Duplicate entry"), std::string::npos) << error;
  EXPECT_NE(error.find("\n\nINSERT INTO " + qn("people") + " (" + qi("id") + ", " + qi("name") + ") VALUES ('1', 'more ''x''');"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("X'"), std::string::npos) << "no hexadecimal in what people read: " << error;
  EXPECT_EQ(count("people"), "2500");

  // A value the column cannot take far into the file: its own line, on both servers.
  std::string bad = "id,name\n";
  for (int i = 1; i <= 10005; ++i) bad += (i == 10001 ? std::string("ten thousand and one") : std::to_string(20000 + i)) + ",n\n";
  const std::string bad_error = err("import_csv", import_args(file("bad.csv", bad), "people", {"id", "name"}));
  EXPECT_EQ(bad_error.rfind("Line 10002: ", 0), 0u) << bad_error;
  EXPECT_NE(bad_error.find("VALUES ('ten thousand and one', 'n');"), std::string::npos) << bad_error;

  // A NULL into a NOT NULL column fails the same way; the session stays usable.
  EXPECT_EQ(err("import_csv", import_args(file("null.csv", "id,name\n9001,\n"), "people", {"id", "name"})).rfind("Line 2: ", 0),
            0u);
  EXPECT_EQ(count("people"), "2500");
}

// Every value arrives exactly as written, whichever way the driver loads it: quotes, backslashes (also before N,
// COPY's own null mark), tabs and line ends (COPY's field and row ends), the empty text apart from NULL, and
// characters outside ASCII.
TEST_P(Transfer, ImportKeepsHostileValuesExactly) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("hostile") + " (id int PRIMARY KEY, v varchar(200))" +
                (GetParam() == Driver::Mysql ? " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin" : ""));
  const std::vector<std::string> values = {
      "it's", "say \"hi\"", "back\\slash", "\\N", "\\", "ends with \\", "tab\there", "line\nbreak",
      "cr\r\nlf", "\r", "", "  padded  ", "NULL", "\\.", "grüße ✓ 😀 e\u0301 \u05e9\u05dc\u05d5\u05dd",
      "a,b;c|d", "--x /* y */ $$z$$", "\\t\\n\\\\", "=SUM(A1)"};
  std::string text = "\xEF\xBB\xBFid,v\r\n";
  for (std::size_t i = 0; i < values.size(); ++i) text += std::to_string(i + 1) + "," + field(values[i]) + "\r\n";
  text += std::to_string(values.size() + 1) + ",\r\n";
  EXPECT_EQ(ok("import_csv", import_args(file("hostile.csv", text), "hostile", {"id", "v"}, false)), Json(values.size() + 1));
  const Json back = rows(sid, "SELECT v FROM " + qn("hostile") + " ORDER BY id");
  ASSERT_EQ(back.size(), values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(back[i][0], Json(values[i])) << "row " << i + 1;
  EXPECT_EQ(back[values.size()][0], Json(""));
  // With "Empty as NULL" an empty field is NULL.
  EXPECT_EQ(ok("import_csv", import_args(file("null.csv", "id,v\n100,\n"), "hostile", {"id", "v"}, true)), Json(1));
  EXPECT_EQ(rows(sid, "SELECT v FROM " + qn("hostile") + " WHERE id = 100"), Json::parse("[[null]]"));
}

// A file that cannot be read as it should is refused before anything is sent, naming the file and the byte,
// or the line and the field counts.
TEST_P(Transfer, ABadFileImportsNothing) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("t") + " (id int PRIMARY KEY, name varchar(60))");
  const std::string latin1 = file("latin1.csv", "id,name\n1,ok\n2,caf\xE9\n");
  EXPECT_EQ(err("import_csv", import_args(latin1, "t", {"id", "name"})),
            latin1 + " is not UTF-8 text: the first invalid byte sequence starts at byte offset 18. Save the file as UTF-8 and try again.");
  EXPECT_EQ(err("import_csv", import_args(file("short.csv", "id,name\n1,a\n2\n3,c\n"), "t", {"id", "name"})),
            "Line 3 has 1 field, but line 1 has 2.");
  EXPECT_EQ(err("import_csv", import_args(file("extra.csv", "id,name\n1,a\n2,b,x\n"), "t", {"id", "name"})),
            "Line 3 has 3 fields, but line 1 has 2.");
  EXPECT_EQ(err("import_csv", import_args(file("open.csv", "id,name\n1,\"a\n2,b\n3,c\n"), "t", {"id", "name"})),
            "Line 2 opens a quoted field that is never closed.");
  Json beyond = import_args(file("narrow.csv", "id\n1\n"), "t", {"id", "name"});
  EXPECT_EQ(err("import_csv", beyond), "Column " + qi("name") + " is to be filled from field 2, but line 2 has 1 field.");
  EXPECT_EQ(count("t"), "0");
  // Only a path the user picked is read.
  Json elsewhere = import_args("/etc/hostname", "t", {"id"});
  EXPECT_EQ(err("import_csv", elsewhere), "This file wasn't chosen in a file dialog, so Tabulo won't touch it");
}

// Bytes make the round trip exactly: exported as the grid shows them ("0x…" on MySQL, "\x…" on PostgreSQL) and
// imported back into a binary column, every byte value included; any other text there is refused.
TEST_P(Transfer, BinaryValuesMakeTheRoundTripByteForByte) {
  if (!ready) return;
  const std::string bytes_type = pg() ? "bytea" : "longblob";
  exec(sid, "CREATE TABLE " + qn("bin") + " (id int PRIMARY KEY, data " + bytes_type + ", note text)");
  exec(sid, "CREATE TABLE " + qn("bin_copy") + " (id int PRIMARY KEY, data " + bytes_type + ", note text)");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex_all = hex_upper(all);
  exec(sid, "INSERT INTO " + qn("bin") + " VALUES (1, " + (pg() ? "'\\x" + hex_all + "'::bytea" : "X'" + hex_all + "'") +
                ", '0x41'), (2, " + (pg() ? "''::bytea" : "''") + ", 'empty'), (3, NULL, NULL), (4, " +
                (pg() ? "'\\x00'::bytea" : "X'00'") + ", '\\x00')");
  const std::string path = pick("bin.csv");
  EXPECT_EQ(ok("export_csv", export_args("SELECT * FROM " + qn("bin") + " ORDER BY id", path)), Json(4));
  Json a = import_args(path, "bin_copy", {"id", "data", "note"}, false);
  EXPECT_EQ(ok("import_csv", a), Json(4)) << read(path);
  exec(sid, "UPDATE " + qn("bin_copy") + " SET data = NULL, note = NULL WHERE id = 3");
  const std::string same = pg() ? "a.data IS NOT DISTINCT FROM b.data AND a.note IS NOT DISTINCT FROM b.note"
                                : "a.data <=> b.data AND a.note <=> b.note";
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("bin") + " a JOIN " + qn("bin_copy") + " b ON a.id = b.id AND " + same), "4");
  EXPECT_EQ(scalar(sid, "SELECT note FROM " + qn("bin_copy") + " WHERE id = 1"), "0x41");  // text stays text
  if (!pg()) {
    const std::string error = err("import_csv", import_args(file("text-in-blob.csv", "id,data\n10,0x00\n11,hello\n"), "bin_copy", {"id", "data"}));
    EXPECT_EQ(error, "Line 3: Column \"data\" holds binary data: write its value as 0x and hexadecimal digits, such as 0xDEADBEEF, or as a number");
    EXPECT_EQ(count("bin_copy"), "4");
  }
}

// A transaction the user opened in a query tab stays open and theirs: the import goes in a savepoint of it, and
// the user's ROLLBACK takes the rows back out.
TEST_P(Transfer, ImportInsideTheUsersTransactionLeavesItOpen) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("tx") + " (id int PRIMARY KEY, name varchar(20))");
  const std::string other = connect();
  const std::string good = file("good.csv", "id,name\n1,a\n2,b\n");
  const std::string dup = file("dup.csv", "id,name\n3,c\n1,dup\n");
  exec(sid, pg() ? "BEGIN" : "START TRANSACTION");
  EXPECT_EQ(ok("import_csv", import_args(good, "tx", {"id", "name"})), Json(2));
  EXPECT_EQ(count("tx"), "2");
  EXPECT_EQ(scalar(other, "SELECT count(*) FROM " + qn("tx")), "0");  // not committed
  // A failing import goes back to its savepoint only.
  EXPECT_EQ(err("import_csv", import_args(dup, "tx", {"id", "name"})).rfind("Line 3: ", 0), 0u);
  EXPECT_EQ(count("tx"), "2");
  exec(sid, "ROLLBACK");
  EXPECT_EQ(count("tx"), "0");
}

class MysqlTransfer : public Transfer {};

// MyISAM and Aria cannot roll back: a failure leaves the rows before it, and the error says how many. A value the
// column cannot hold is an error, never stored changed, and the session's own SQL mode comes back afterwards.
TEST_P(MysqlTransfer, TablesThatCannotRollBackSayWhatTheyKept) {
  if (!ready) return;
  exec(sid, "SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION'");
  for (const std::string engine : {"MyISAM", "Aria"}) {
    const std::string t = "kept_" + engine;
    exec(sid, "CREATE TABLE " + qn(t) + " (id int PRIMARY KEY, n int) ENGINE=" + engine);
    const std::string error = err("import_csv", import_args(file(t + ".csv", "id,n\n1,1\n2,2\n3,not a number\n4,4\n"), t, {"id", "n"}));
    EXPECT_EQ(error.rfind("2 rows were imported before the failure and stay in the table: its engine (" + engine +
                              ") cannot take them back.\n\nLine 4: ERROR 1366 ",
                          0),
              0u)
        << error;
    EXPECT_EQ(count(t), "2");
    EXPECT_NE(err("import_csv", import_args(file(t + "-big.csv", "id,n\n10,99999999999999\n"), t, {"id", "n"})).find("Out of range"),
              std::string::npos);
    // A duplicate names no row; the rows the table kept tell which one failed.
    const std::string dup = err("import_csv", import_args(file(t + "-dup.csv", "id,n\n20,1\n1,1\n21,1\n"), t, {"id", "n"}));
    EXPECT_EQ(dup.rfind("1 row was imported before the failure and stays in the table", 0), 0u) << dup;
    EXPECT_NE(dup.find("Line 3: ERROR 1062 "), std::string::npos) << dup;
    EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn(t) + " WHERE n = 99999999999999 OR n = 2147483647 OR n = 0"), "0");
  }
  EXPECT_EQ(scalar(sid, "SELECT @@SESSION.sql_mode"), "NO_ENGINE_SUBSTITUTION");
  // InnoDB under the same lax mode: nothing stays, nothing is changed.
  exec(sid, "CREATE TABLE " + qn("inno") + " (id int PRIMARY KEY, n int) ENGINE=InnoDB");
  const std::string error = err("import_csv", import_args(file("inno.csv", "id,n\n1,1\n2,99999999999999\n"), "inno", {"id", "n"}));
  EXPECT_EQ(error.rfind("Line 3: ERROR 1264 ", 0), 0u) << error;
  EXPECT_EQ(count("inno"), "0");
  EXPECT_EQ(scalar(sid, "SELECT @@SESSION.sql_mode"), "NO_ENGINE_SUBSTITUTION");
}

// What a SQL export needs besides each table's DDL and rows: on PostgreSQL the sequences of serial columns, the
// values of sequences and identities, always-generated identities opened for the rows, generated columns left
// out, keys added once every row is in, views after the views they read; on MySQL the checks off and on.
TEST_P(Transfer, SqlExportPartsPutEverythingWhereAnEmptyDatabaseLoadsIt) {
  if (!ready) return;
  if (pg()) {
    exec(sid, "CREATE TABLE " + qn("parent") + " (id serial PRIMARY KEY, favourite int, total int GENERATED ALWAYS AS (id * 2) STORED)");
    exec(sid, "CREATE TABLE " + qn("child") + " (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, parent int REFERENCES " +
                  qn("parent") + " (id), CHECK (parent > 0))");
    exec(sid, "ALTER TABLE " + qn("parent") + " ADD CONSTRAINT fav FOREIGN KEY (favourite) REFERENCES " + qn("child") + " (id)");
    exec(sid, "INSERT INTO " + qn("parent") + " (favourite) VALUES (NULL), (NULL)");
    exec(sid, "INSERT INTO " + qn("child") + " (parent) VALUES (1), (2), (2)");
  } else {
    // The export works on the workspace's current database, as the page's does.
    Json use = args(sid);
    use["schema"] = schema;
    ok("set_schema", use);
    exec(sid, "CREATE TABLE " + qn("parent") + " (id int AUTO_INCREMENT PRIMARY KEY, favourite int, total int AS (favourite * 2) STORED)");
    exec(sid, "CREATE TABLE " + qn("child") + " (id int AUTO_INCREMENT PRIMARY KEY, parent int, FOREIGN KEY (parent) REFERENCES " +
                  qn("parent") + " (id))");
  }
  exec(sid, "CREATE VIEW " + qn("v_base") + " AS SELECT id, parent FROM " + qn("child"));
  exec(sid, "CREATE VIEW " + qn("v_top") + " AS SELECT id FROM " + qn("v_base"));
  Json a = args(sid);
  a["schema"] = schema;
  a["tables"] = {"child", "parent"};
  a["views"] = {"v_top", "v_base"};
  const Json parts = ok("sql_export_parts", a);
  auto texts = [&](const char* key) { return parts[key].get<std::vector<std::string>>(); };
  ASSERT_EQ(parts["tables"].size(), 2u);
  EXPECT_EQ(parts["tables"][1]["skipColumns"], Json({"total"}));
  ASSERT_EQ(parts["views"].size(), 2u);
  EXPECT_EQ(parts["views"][0]["name"], "v_base");  // read by v_top, so first
  EXPECT_EQ(parts["views"][1]["name"], "v_top");
  const std::string base_ddl = parts["views"][0]["ddl"].get<std::string>();
  if (pg()) {
    EXPECT_EQ(texts("sequences"), std::vector<std::string>{"CREATE SEQUENCE " + qn("parent_id_seq") +
                                                           " AS integer INCREMENT BY 1 MINVALUE 1 MAXVALUE 2147483647 "
                                                           "START WITH 1 CACHE 1;"});
    EXPECT_EQ(parts["tables"][0]["beforeRows"],
              Json({"ALTER TABLE " + qn("child") + " ALTER COLUMN \"id\" SET GENERATED BY DEFAULT;"}));
    EXPECT_EQ(parts["tables"][0]["afterRows"], Json({"ALTER TABLE " + qn("child") + " ALTER COLUMN \"id\" SET GENERATED ALWAYS;"}));
    EXPECT_EQ(texts("sequenceValues"),
              (std::vector<std::string>{"SELECT pg_catalog.setval(" + lit(qn("parent_id_seq")) + ", 2, true);",
                                        "SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence(" + lit(qn("child")) +
                                            ", E'id'), 3, true);"}));
    const auto constraints = texts("constraints");
    ASSERT_EQ(constraints.size(), 4u);
    EXPECT_EQ(constraints[0], "ALTER SEQUENCE " + qn("parent_id_seq") + " OWNED BY " + qn("parent") + ".\"id\";");
    EXPECT_EQ(constraints[1], "ALTER TABLE " + qn("child") + " ADD CONSTRAINT \"child_parent_check\" CHECK (parent > 0);");
    EXPECT_EQ(constraints[2].rfind("ALTER TABLE " + qn("child") + " ADD CONSTRAINT \"child_parent_fkey\" FOREIGN KEY (parent) REFERENCES ", 0), 0u)
        << constraints[2];
    EXPECT_EQ(constraints[3].rfind("ALTER TABLE " + qn("parent") + " ADD CONSTRAINT \"fav\" FOREIGN KEY (favourite) REFERENCES ", 0), 0u)
        << constraints[3];
    EXPECT_EQ(base_ddl.rfind("CREATE VIEW " + qn("v_base") + " AS\n", 0), 0u) << base_ddl;
    EXPECT_TRUE(texts("checksOff").empty());
  } else {
    EXPECT_EQ(texts("checksOff"), std::vector<std::string>{"SET FOREIGN_KEY_CHECKS = 0;"});
    EXPECT_EQ(texts("checksOn"), std::vector<std::string>{"SET FOREIGN_KEY_CHECKS = 1;"});
    EXPECT_TRUE(texts("sequences").empty());
    EXPECT_TRUE(texts("constraints").empty());  // in each table's own DDL
    EXPECT_EQ(base_ddl.rfind("CREATE VIEW `v_base` AS select ", 0), 0u) << base_ddl;
    EXPECT_EQ(base_ddl.find("DEFINER"), std::string::npos) << base_ddl;
  }
  EXPECT_EQ(base_ddl.back(), ';');
}

INSTANTIATE_TEST_SUITE_P(Servers, Transfer, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);
INSTANTIATE_TEST_SUITE_P(Servers, MysqlTransfer, ::testing::Values(Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
