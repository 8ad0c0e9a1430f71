// Result records, their JSON, the UTF-8 helpers they rest on, identifier quoting and the mapping of libpq's
// connect failures.

#include <gtest/gtest.h>

#include "db/pg/pg_client.h"
#include "db/query_result.h"
#include "db/sql_quote.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

// A sequence that starts well but is cut short becomes one U+FFFD as a whole: E6 97 before A gives
// one replacement and the A is kept. Where the second byte is already out of range for its lead,
// each byte fails by itself, so the surrogate ED A0 80 gives three.
TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Some literals are split in two because a hex escape would take in a following A or B as
  // another digit. The NUL case passes its length, 3, since a plain C string would end after the
  // a.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", fffd},
      {"\xC3", fffd},                              // truncated two-byte sequence
      {"\xE6\x97", fffd},                          // truncated three-byte sequence: one maximal subpart
      {"\xE6\x97" "A", fffd + "A"},
      {"\xC0\xAF", fffd + fffd},                   // overlong: both bytes are ill-formed on their own
      {"\xED\xA0\x80", fffd + fffd + fffd},        // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},
      {"A\x80" "B", "A" + fffd + "B"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << testing::PrintToString(in);
    // Well-formed rows map to themselves and each ill-formed one gains a U+FFFD, so comparing
    // input with output also gives the verdict expected here.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Utf8, TrimAndFirstWordUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\n\xC2\xA0" "a b\xE3\x80\x80\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83\xC2\x85"), "");
  EXPECT_EQ(first_word("15.4 (Debian 15.4-1.pgdg120+1)"), "15.4");
  EXPECT_EQ(first_word("  16beta1\xC2\xA0(x)"), "16beta1");
  EXPECT_EQ(first_word(" \n "), "");
}

TEST(QuoteIdent, DoublesOnlyTheDriversQuoteCharacter) {
  EXPECT_EQ(quote_ident(Driver::Postgres, "Sales"), "\"Sales\"");
  // The same name goes through both drivers: PostgreSQL doubles the double quote and leaves the
  // backtick, MySQL does the reverse. Doubling the other character as well would name a different
  // object.
  EXPECT_EQ(quote_ident(Driver::Postgres, "a\"b`c"), "\"a\"\"b`c\"");
  EXPECT_EQ(quote_ident(Driver::Mysql, "a\"b`c"), "`a\"b``c`");
  EXPECT_EQ(quote_ident(Driver::Mysql, ""), "``");
}

// The JSON tests index into this record by row and cell, so a change here moves their
// expectations. Row 0 holds a NULL, row 1 an empty text and characters that exercise the escaping,
// row 2 a long text and bytes that are not UTF-8. The affected count stays unset and must come out
// as null.
QueryResult sample() {
  QueryResult r;
  r.columns = {{"id", "int4"}, {"na\"me\n", ""}};
  r.rows.add_row({"1", std::nullopt});
  r.rows.add_row({"", std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\0end", 21)});
  r.rows.add_row({"a string long enough for the eight-byte scan \"quoted\" here", "\xFF\xFE"});
  r.elapsed_ms = 12.5;
  return r;
}

// Each list is written twice, by the direct writer and through a Json tree, and the bytes must be
// identical. A change to escaping, number format or key order in one writer has to be made in the
// other too.
TEST(QueryResultJson, DirectWriterMatchesTheCompactJsonWriter) {
  QueryResult none;
  // This is the largest unsigned 64-bit value; a detour through a signed integer or a double would
  // alter its digits.
  none.affected = 18446744073709551615ULL;
  none.elapsed_ms = 3;
  QueryResult empty_rows;
  empty_rows.columns = {{"x", "text"}};
  empty_rows.elapsed_ms = 0.25;
  // Text that is nearly all escapes (six bytes written per byte read) outgrows the room made for it.
  QueryResult escapes;
  escapes.columns = {{"c", "text"}, {"d", "text"}};
  // A cell of 40 control characters grows to 240 bytes of output. The second column mixes NULLs
  // with a two-character text in which both characters need a backslash.
  for (int i = 0; i < 2000; ++i) escapes.rows.add_row({std::string(40, '\x01'), i % 3 == 0 ? TextCell() : TextCell("\"\\")});
  const std::vector<QueryResult> lists[] = {{}, {sample()}, {none, empty_rows, sample()}, {escapes, sample()}};
  for (const auto& list : lists) {
    Json tree = Json::array();
    for (const auto& r : list) tree.push_back(Json(r));
    EXPECT_EQ(query_results_json(list), to_compact(tree));
    EXPECT_EQ(Json::parse(query_results_json(list)), tree);
  }
  EXPECT_EQ(query_results_json({none}),
            R"([{"columns":[],"rows":[],"affected":18446744073709551615,"elapsedMs":3.0}])");
}

TEST(QueryResultJson, NullAndEmptyTextStayApartAndBadBytesAreReplaced) {
  const Json j = Json::parse(query_results_json({sample()}));
  EXPECT_TRUE(j[0]["rows"][0][1].is_null());
  EXPECT_EQ(j[0]["rows"][1][0], "");
  EXPECT_EQ(j[0]["rows"][1][1], std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\0end", 21));
  EXPECT_EQ(j[0]["rows"][2][1], "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(j[0]["affected"], nullptr);
  std::vector<std::string> keys;
  for (auto it = j[0].begin(); it != j[0].end(); ++it) keys.push_back(it.key());
  // Alphabetical order would put affected first, so this pins that objects keep the order in which
  // keys were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "rows", "affected", "elapsedMs"}));
  EXPECT_EQ(j[0]["columns"][1], (Json{{"name", "na\"me\n"}, {"typeName", ""}}));
}

TEST(ResultRows, RowsKeepTheirOwnLengthsAndPadToSixteen) {
  ResultRows rows{{"a", std::nullopt, ""}, {}, {"x"}};
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[1].size(), 0u);
  EXPECT_EQ(rows[0][1], std::nullopt);
  EXPECT_EQ(rows[0][2], std::optional<std::string_view>(""));
  const TextRows padded = padded_rows(rows);
  // Padding lifts a short row to 16 cells, even one that had none, so a reader may take the first
  // 16 by position without checking the length. A row of 20 keeps its 20.
  EXPECT_EQ(padded[0].size(), 16u);
  EXPECT_EQ(padded[1].size(), 16u);
  EXPECT_EQ(padded[2][0], "x");
  TextRow wide(20, std::string("w"));
  ResultRows big{wide};
  EXPECT_EQ(padded_rows(big)[0].size(), 20u);
}

TEST(PgConnectErrors, LibpqTextsBecomeTheClientLayersMessages) {
  // Each row gives the libpq text, the needs_password flag and the expected message. The prefix up
  // to "failed:" is dropped and FATAL becomes ERROR. When libpq lists two attempts the last one is
  // reported, so the pg_hba.conf line disappears. A text without that prefix, as for an unknown
  // host name, is kept whole.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user "
       "\"bob\"\n",
       false, "ERROR: password authentication failed for user \"bob\""},
      {"connection to server at \"h\" (10.0.0.1), port 5432 failed: FATAL:  no pg_hba.conf entry for host\n"
       "connection to server at \"h\" (10.0.0.1), port 5432 failed: FATAL:  database \"x\" does not exist\n"
       "DETAIL:  It was dropped.\nHINT:  Create it.\n",
       false, "ERROR: database \"x\" does not exist\nDETAIL: It was dropped.\nHINT: Create it."},
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
       "host and accepting TCP/IP connections?\n",
       false, "error connecting to server: Connection refused"},
      {"connection to server at \"127.0.0.1\", port 5 failed: timeout expired\n", false,
       "error connecting to server: connection timed out"},
      {"connection to server at \"127.0.0.1\", port 5 failed: server does not support SSL, but SSL was required\n",
       false, "error performing TLS handshake: server does not support TLS"},
      {"connection to server at \"127.0.0.1\", port 5 failed: fe_sendauth: no password supplied\n", true,
       "invalid configuration: password missing"},
      {"connection to server at \"db\" (127.0.0.1), port 5 failed: server certificate for \"localhost\" does not "
       "match host name \"db\"\n",
       false, "error performing TLS handshake: server certificate for \"localhost\" does not match host name \"db\""},
      {"could not translate host name \"nope.invalid\" to address: Name or service not known\n", false,
       "error connecting to server: could not translate host name \"nope.invalid\" to address: Name or service not "
       "known"},
      {"connection to server at \"h\", port 5 failed: GSSAPI authentication not supported\n", false,
       "authentication error: unsupported authentication method"},
  };
  for (const auto& [in, needs_password, out] : cases) EXPECT_EQ(pg_connect_error_text(in, needs_password), out) << in;
}

}  // namespace
}  // namespace tabulo
