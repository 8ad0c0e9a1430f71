/*
 * Pins the exact wording and limits of the JSON layer. Values are first described on their own,
 * then read through the typed readers, whose refusals reuse those descriptions. Further tests
 * cover the two output forms, the nesting check that works on raw text, and the strict reader with
 * its optional rules. Messages are compared whole, so any change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "json/read.h"
#include "json/strict_read.h"

namespace tabulo {
namespace {

TEST(JsonRead, DescribesFoundValuesInTheReadersWords) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"70000", "integer `70000`"},
      {"5.5", "floating point `5.5`"},
      {"5432.0", "floating point `5432.0`"},
      {R"("true")", R"(string "true")"},
      {R"("a\"b\\c\nd")", R"(string "a\"b\\c\nd")"},
      {R"("\u0001")", R"(string "\u{1}")"},
      {R"("héllo")", R"(string "héllo")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    // A float with no fraction keeps its decimal part, so 5432.0 is not described as the integer
    // 5432.
    EXPECT_EQ(describe_json_value(Json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(JsonRead, TypedReadersRefuseWithExactMessages) {
  // Runs one read and returns the reason it was refused. The fixed text at the end makes a read
  // that wrongly succeeds fail the comparison instead of passing unnoticed.
  auto reason = [](auto reader) -> std::string {
    try {
      reader();
    } catch (const JsonReadError& e) {
      return e.reason();
    }
    return "<no error>";
  };
  // A value of the wrong JSON kind gives "invalid type", while an integer outside 0 to 65535 gives
  // "invalid value". A fraction such as 5432.5 counts as a wrong type for u16.
  EXPECT_EQ(reason([] { read_json<std::string>(Json(nullptr)); }), "invalid type: null, expected a string");
  EXPECT_EQ(reason([] { read_json<bool>(Json("true")); }), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(reason([] { read_json<std::uint16_t>(Json(70000)); }), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(reason([] { read_json<std::uint16_t>(Json(-1)); }), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(reason([] { read_json<std::uint16_t>(Json(5432.5)); }),
            "invalid type: floating point `5432.5`, expected u16");
  EXPECT_EQ(reason([] { read_json<std::vector<std::string>>(Json::parse(R"({"a":1})")); }),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(reason([] { read_json<std::vector<std::string>>(Json::parse(R"(["a", 1])")); }),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(reason([] { RecordReader(Json("x"), "Thing"); }), "invalid type: string \"x\", expected struct Thing");
  EXPECT_EQ(reason([] { RecordReader(Json::object(), "Thing").required<std::string>("name"); }),
            "missing field `name`");

  EXPECT_EQ(read_json<std::uint16_t>(Json(65535)), 65535);
  EXPECT_EQ(read_json<std::optional<std::string>>(Json(nullptr)), std::nullopt);
  // A missing field is an error for a plain string, as above, but reads as nullopt when the field
  // type is optional.
  EXPECT_EQ(RecordReader(Json::object(), "Thing").required<std::optional<std::string>>("name"), std::nullopt);
}

TEST(JsonWrite, CompactAndPrettyForms) {
  // The name b is added before a, and both forms must keep that insertion order rather than sort
  // the names.
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array({"x", nullptr});
  EXPECT_EQ(to_compact(j), R"({"b":1,"a":["x",null]})");
  EXPECT_EQ(to_pretty(j), "{\n  \"b\": 1,\n  \"a\": [\n    \"x\",\n    null\n  ]\n}");
  // Invalid UTF-8 never makes a reply fail.
  EXPECT_EQ(to_compact(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

// Nesting is counted on the text before it is parsed: brackets inside strings (escaped quotes included) are
// text, and the limit is exact.
TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  // Opens exactly kMaxJsonNesting arrays and closes them again. This depth must pass, and the one
  // extra array around it in the next check must not.
  const std::string at_limit = std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']');
  EXPECT_EQ(json_nesting_error(at_limit), std::nullopt);
  EXPECT_TRUE(json_nesting_error("[" + at_limit + "]").has_value());
  EXPECT_TRUE(json_nesting_error(std::string(kMaxJsonNesting / 2 + 1, '[') + std::string(kMaxJsonNesting / 2, '{'))
                  .has_value());
  EXPECT_EQ(json_nesting_error(R"({"a":")" + std::string(500, '[') + R"("[[[","b":[1]})"), std::nullopt);
  EXPECT_EQ(json_nesting_error(R"(["\", )" + at_limit.substr(1)), std::nullopt);
}

// The strict reader's rules: a member name twice, a byte-order mark and bytes that are not UTF-8 inside a string.
TEST(JsonStrictRead, RulesForRepeatedNamesByteOrderMarksAndUtf8) {
  struct Case {
    std::string text;
    JsonTextRules rules;
    std::string result;  // the value compact, or the fault
  };
  // Without rules the last repeated name wins, so the inner object keeps 3. Names clash only
  // within one object: the outer a does not count against the inner ones. Columns count from 1 and
  // mark where the fault is noticed: column 21 is the closing quote of the second inner a, and
  // column 8 is the last hex digit of the lone surrogate.
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2,"a":3}})", {}, R"({"a":1,"b":{"a":3}})"},
      {R"({"a":1,"b":{"a":2,"a":3}})", {.refuse_duplicate_keys = true}, "duplicate field `a` at line 1 column 21"},
      {"\xEF\xBB\xBF[1]", {}, "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF[1]", {.skip_byte_order_mark = true}, "[1]"},
      {"[\"a\xC3\xA9\"]", {}, "[\"a\xC3\xA9\"]"},
      {"[\"a\xFF\"]", {}, "invalid escape or invalid UTF-8 in string at line 1 column 5"},
      {R"(["\ud83d\ude00"])", {}, "[\"\xF0\x9F\x98\x80\"]"},
      {R"(["\ud83d"])", {}, "lone leading surrogate in hex escape at line 1 column 8"},
      {"[1,]", {}, "trailing comma at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto read = read_strict_json(c.text, c.rules);
    // The reader returns either a value or a fault, so both become text and one comparison serves
    // every case.
    const std::string got = std::holds_alternative<Json>(read) ? to_compact(std::get<Json>(read))
                                                               : std::get<JsonFault>(read).text();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

}  // namespace
}  // namespace tabulo
