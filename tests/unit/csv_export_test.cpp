#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "db/transfer/csv_export.h"
#include "json/json.h"

namespace tabulo {
namespace {

// The core's CSV writer writes every case of the shared file byte for byte as the page's writer does.
TEST(CsvExport, WritesWhatThePageWriterWrites) {
  std::ifstream in(TABULO_CSV_CASES);
  ASSERT_TRUE(in) << TABULO_CSV_CASES;
  std::stringstream text;
  text << in.rdbuf();
  const Json cases = Json::parse(text.str());
  ASSERT_GE(cases.size(), 5u);
  for (const Json& c : cases) {
    QueryResult result;
    for (const Json& name : c["columns"]) result.columns.push_back(ColumnMeta{name.get<std::string>(), ""});
    for (const Json& row : c["rows"]) {
      result.rows.begin_row();
      for (const Json& cell : row) {
        if (cell.is_null()) result.rows.add_null();
        else result.rows.add_cell(cell.get<std::string>());
      }
    }
    const Json& o = c["options"];
    const CsvWriteOptions options{o["delimiter"].get<std::string>(), o["header"].get<bool>(), o["nullAsEmpty"].get<bool>(),
                                  o["lineBreakToSpace"].get<bool>(), o["escapeFormulas"].get<bool>()};
    EXPECT_EQ(csv_text(result, options), c["csv"].get<std::string>()) << c.dump();
  }
}

// The rows written so far are reported every kCsvProgressRows rows and once at the end, never twice for one count.
TEST(CsvExport, ReportsTheRowsWritten) {
  for (const auto& [rows, expected] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {0, {0}}, {3, {3}}, {20000, {10000, 20000}}, {25001, {10000, 20000, 25001}}}) {
    QueryResult result;
    result.columns.push_back(ColumnMeta{"n", ""});
    for (std::size_t r = 0; r < rows; ++r) {
      result.rows.begin_row();
      result.rows.add_cell(std::to_string(r));
    }
    std::vector<std::size_t> seen;
    const std::string text = csv_text(result, CsvWriteOptions{}, [&](std::size_t done) { seen.push_back(done); });
    EXPECT_EQ(seen, expected) << rows;
    EXPECT_EQ(text, csv_text(result, CsvWriteOptions{})) << rows;
  }
}

}  // namespace
}  // namespace tabulo
