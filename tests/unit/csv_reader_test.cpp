#include "db/transfer/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

struct Read {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> lines;
  std::string error;
};

// Reads `text` fed in pieces of `piece` bytes (0: whole), as a file read in chunks arrives.
Read read_in_pieces(const std::string& text, char delimiter, std::size_t piece) {
  Read out;
  CsvReader reader(delimiter);
  const CsvRecordSink sink = [&](const CsvRecord& r) {
    out.rows.emplace_back(r.fields.begin(), r.fields.end());
    out.lines.push_back(r.line);
    return true;
  };
  const std::size_t step = piece == 0 ? std::max<std::size_t>(text.size(), 1) : piece;
  for (std::size_t at = 0; at < text.size(); at += step) {
    if (Status st = reader.feed(std::string_view(text).substr(at, step), sink); !st.ok()) {
      out.error = st.error();
      return out;
    }
  }
  if (Status st = reader.finish(sink); !st.ok()) out.error = st.error();
  return out;
}

// The core reads every case of the shared table as the page's reader does, however the text is cut into
// pieces (a carriage return and line feed, a doubled quote or the byte-order mark split between two reads).
TEST(CsvReader, ReadsTheSharedCasesAsThePageDoesInPiecesOfAnySize) {
  const Json cases = Json::parse(test::read_file(TABULO_CSV_READER_CASES));
  ASSERT_GE(cases.size(), 20u);
  for (const Json& c : cases) {
    const std::string name = c["name"].get<std::string>();
    const std::string delimiter = c["delimiter"].get<std::string>();
    ASSERT_EQ(delimiter.size(), 1u) << name;
    const auto rows = c["rows"].get<std::vector<std::vector<std::string>>>();
    const auto lines = c["lines"].get<std::vector<std::uint64_t>>();
    const std::string error = c.contains("error") ? c["error"].get<std::string>() : std::string();
    for (std::size_t piece : {0, 1, 2, 3, 5}) {
      const Read got = read_in_pieces(c["text"].get<std::string>(), delimiter[0], piece);
      EXPECT_EQ(got.rows, rows) << name << ", pieces of " << piece;
      EXPECT_EQ(got.lines, lines) << name << ", pieces of " << piece;
      EXPECT_EQ(got.error, error) << name << ", pieces of " << piece;
    }
  }
}

TEST(CsvReader, StopsWhenTheSinkSaysSo) {
  CsvReader reader(',');
  int seen = 0;
  const CsvRecordSink sink = [&](const CsvRecord&) { return ++seen < 2; };
  ASSERT_TRUE(reader.feed("a\nb\nc\nd\n", sink).ok());
  ASSERT_TRUE(reader.finish(sink).ok());
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(reader.stopped());
}

}  // namespace
}  // namespace tabulo
