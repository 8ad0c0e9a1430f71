// The CSV export written by the core and the CSV import's bulk insert, on both servers: the file holds what the
// page's writer would write, the export only goes to a picked path, and an import goes in whole or not at all.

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

  std::string pick(const std::string& name) {
    const std::string path = (std::filesystem::canonical(dir.path()) / name).string();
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
  Json import_args(const std::string& table, const Json& columns, const Json& rows_json) {
    Json a = args(sid);
    a["schema"] = schema;
    a["table"] = table;
    a["columns"] = columns;
    a["rows"] = rows_json;
    return a;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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

TEST_P(Transfer, ImportGoesInWholeOrNotAtAll) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("people") + " (id int PRIMARY KEY, name varchar(60) NOT NULL, note varchar(20) DEFAULT 'none')");
  Json rows_json = Json::array();
  for (int i = 1; i <= 2500; ++i) rows_json.push_back(Json::array({std::to_string(i), "person " + std::to_string(i) + " it's \\ \"q\""}));
  EXPECT_EQ(ok("import_rows", import_args("people", Json::array({"id", "name"}), rows_json)), Json(2500));
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("people") + " WHERE note = 'none'"), "2500");
  EXPECT_EQ(scalar(sid, "SELECT name FROM " + qn("people") + " WHERE id = 7"), "person 7 it's \\ \"q\"");

  // Row 2,203 breaks the primary key: none of the 2,400 rows stays, though rows were sent before it.
  Json more = Json::array();
  for (int i = 3001; i <= 5400; ++i) more.push_back(Json::array({i == 5203 ? "1" : std::to_string(i), "more"}));
  const std::string error = err("import_rows", import_args("people", Json::array({"id", "name"}), more));
  // PostgreSQL loads the rows with COPY, MariaDB with INSERT statements; either way the error names the statement.
  EXPECT_NE(error.find(GetParam() == Driver::Postgres ? "\n\nCOPY " : "\n\nINSERT INTO "), std::string::npos) << error;
  EXPECT_LT(error.size(), 1200u) << "the failing statement is shown by its start only";
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("people")), "2500");

  // A NULL into a NOT NULL column fails the same way; the session stays usable.
  EXPECT_NE(err("import_rows", import_args("people", Json::array({"id", "name"}), Json::parse(R"([["9001", null]])"))), "");
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("people")), "2500");
}

// Every value arrives exactly as sent, whichever way the driver loads it: quotes, backslashes (also before N,
// COPY's own null mark), tabs and line ends (COPY's field and row ends), NULL apart from the empty text, and
// characters outside ASCII.
TEST_P(Transfer, ImportKeepsHostileValuesExactly) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("hostile") + " (id int PRIMARY KEY, v varchar(200))" +
                (GetParam() == Driver::Mysql ? " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin" : ""));
  const std::vector<std::optional<std::string>> values = {
      "it's", "say \"hi\"", "back\\slash", "\\N", "\\", "ends with \\", "tab\there", "line\nbreak",
      "cr\r\nlf", "\r", "", std::nullopt, "  padded  ", "NULL", "\\.", "grüße ✓ 😀 e\u0301 \u05e9\u05dc\u05d5\u05dd",
      "a,b;c|d", "--x /* y */ $$z$$", "\\t\\n\\\\"};
  Json rows_json = Json::array();
  for (std::size_t i = 0; i < values.size(); ++i) {
    rows_json.push_back(Json::array({std::to_string(i + 1), values[i] ? Json(*values[i]) : Json(nullptr)}));
  }
  EXPECT_EQ(ok("import_rows", import_args("hostile", Json::array({"id", "v"}), rows_json)), Json(values.size()));
  const Json back = rows(sid, "SELECT v FROM " + qn("hostile") + " ORDER BY id");
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back[i][0], values[i] ? Json(*values[i]) : Json(nullptr)) << "row " << i + 1;
  }

  // A row that does not fit the columns fails before anything is sent.
  EXPECT_EQ(err("import_rows", import_args("hostile", Json::array({"id", "v"}), Json::parse(R"([["100", "a"], ["101"]])"))),
            "row 2 has 1 values for 2 columns");
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("hostile")), std::to_string(values.size()));
}

// A transaction the user opened in a query tab stays open and theirs: the import goes in a savepoint of it, and
// the user's ROLLBACK takes the rows back out.
TEST_P(Transfer, ImportInsideTheUsersTransactionLeavesItOpen) {
  if (!ready) return;
  exec(sid, "CREATE TABLE " + qn("tx") + " (id int PRIMARY KEY, name varchar(20))");
  const std::string other = connect();
  exec(sid, pg() ? "BEGIN" : "START TRANSACTION");
  EXPECT_EQ(ok("import_rows", import_args("tx", Json::array({"id", "name"}), Json::parse(R"([["1","a"],["2","b"]])"))),
            Json(2));
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("tx")), "2");
  EXPECT_EQ(scalar(other, "SELECT count(*) FROM " + qn("tx")), "0");  // not committed
  // A failing import goes back to its savepoint only.
  EXPECT_NE(err("import_rows", import_args("tx", Json::array({"id", "name"}), Json::parse(R"([["3","c"],["1","dup"]])"))),
            "");
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("tx")), "2");
  exec(sid, "ROLLBACK");
  EXPECT_EQ(scalar(sid, "SELECT count(*) FROM " + qn("tx")), "0");
}

INSTANTIATE_TEST_SUITE_P(Servers, Transfer, ::testing::Values(Driver::Postgres, Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
