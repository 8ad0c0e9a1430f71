// The assistant's conversation messages, error summaries and the strict reading of a model's answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/conversation.h"

namespace tabulo {
namespace {

TEST(AiHistory, TurnsBecomeUserAndAssistantMessagesWithExactBytes) {
  AskRequest request;
  request.question = "  next?  \n";
  request.history = {
      {"q1", "SELECT \"a\"\n;", std::nullopt},
      {"q2", "SELECT 2", std::string("ERROR:  relation \"x\" does not exist\nLINE 1: SELECT * FROM x")},
      {"q3", "", std::string()},
      {"q4", "SELECT '\xC3\xA9\\' /* \x01 */", std::nullopt},
  };
  const std::vector<Message> got = history_messages(request);
  ASSERT_EQ(got.size(), 9u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"user", "q1"},
      {"assistant", R"({"explanation":"","modifies_data":false,"sql":"SELECT \"a\"\n;"})"},
      {"user", "q2"},
      {"assistant",
       "{\"explanation\":\"\",\"modifies_data\":false,\"sql\":\"SELECT 2\"}\n(When run, this failed with: relation "
       "<value> does not exist)"},
      {"user", "q3"},
      {"assistant", "{\"explanation\":\"\",\"modifies_data\":false,\"sql\":\"\"}\n(When run, this failed with: )"},
      {"user", "q4"},
      {"assistant", "{\"explanation\":\"\",\"modifies_data\":false,\"sql\":\"SELECT '\xC3\xA9\\\\' /* \\u0001 */\"}"},
      {"user", "  next?  \n"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].role, want[i].first) << i;
    EXPECT_EQ(got[i].content, want[i].second) << i;
  }
}

TEST(AiHistory, NoHistoryIsOneUserMessageAndObjectsHaveSortedKeys) {
  AskRequest request;
  request.question = "how many?";
  const auto messages = history_messages(request);
  ASSERT_EQ(messages.size(), 1u);
  const auto objects = message_objects(messages);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(compact_sorted(objects[0]), R"({"content":"how many?","role":"user"})");
}

TEST(AiHistory, AnswerSchemaBytes) {
  EXPECT_EQ(compact_sorted(answer_json_schema()),
            R"({"additionalProperties":false,"properties":{"explanation":{"type":"string"},"modifies_data":{"type":"boolean"},"sql":{"description":"A single SQL statement, no trailing explanation","type":"string"}},"required":["sql","explanation","modifies_data"],"type":"object"})");
}

TEST(AiErrorSummary, Table) {
  const std::string long_text(1000, 'x');
  std::string accented;
  for (int i = 0; i < 1000; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ERROR: relation \"users\" does not exist\nDETAIL: more\nHINT: try", "relation <value> does not exist"},
      {"ERROR 1146 (42S02): Table 'shop.items' doesn't exist", "ERROR 1146 (<value>): Table <value> doesn<value>"},
      {"f(a(b)c) x", "f(<value>) x"},
      {"a (unclosed b", "a (<value>)"},
      {"say \"hi there", "say <value>"},
      {"`col` is ambiguous", "<value> is ambiguous"},
      {"x) y", "x) y"},
      {"", ""},
      {"\n   \r\n\t\n", ""},
      {"\r\n  ERROR:   boom  \r\nmore", "boom"},
      {"ERROR 42: x", "ERROR 42: x"},
      {"error: lower case stays", "error: lower case stays"},
      {long_text, long_text.substr(0, 300)},
      {accented, accented.substr(0, 600)},
      {"'" + long_text, "<value>"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_sql_error(c.in), c.out) << c.in.substr(0, 60);
}

TEST(AiAnswer, ReadsAndCleansTheAnswer) {
  auto a = parse_ai_answer(
      "Here you go:\n```json\n{\"sql\":\" SELECT 1;; \",\"explanation\":\" two\\n lines \",\"modifies_data\":true,"
      "\"tables\":[\"t\",{\"x\":[1,2.5,null,-3e2]}]}\n```\nDone.",
      "m-1");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->sql, "SELECT 1");
  EXPECT_EQ(a->explanation, " two\n lines ");
  EXPECT_TRUE(a->modifies_data);
  EXPECT_EQ(a->model, "m-1");
  EXPECT_EQ(a->schema_context, "");

  auto inner = parse_ai_answer(R"({"sql":"SELECT 1; ;","explanation":"","modifies_data":false})", "m");
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->sql, "SELECT 1;");
  EXPECT_FALSE(inner->modifies_data);
}

TEST(AiAnswer, FaultsHaveTheReadersDescriptionAndPosition) {
  const std::string prefix = R"({"sql":"a","explanation":"b","modifies_data":false,"x":)";
  const std::string deep_ok = prefix + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string too_deep = prefix + std::string(128, '[') + std::string(128, ']') + "}";
  ASSERT_TRUE(parse_ai_answer(deep_ok, "m").ok());

  struct Case {
    std::string reply;
    std::string fault;
  } cases[] = {
      {"I cannot help with that.", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 1 column 0"},
      {R"({"sql":"a","explanation":"b","modifies_data":false} {"sql":"c","explanation":"d","modifies_data":true})",
       "trailing characters at line 1 column 53"},
      {R"({"sql":"a","explanation":"b"})", "missing field `modifies_data` at line 1 column 29"},
      {R"({"sql":"a","explanation":"b","modifies_data":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 51"},
      {R"({"sql":"a","sql":"b","explanation":"c","modifies_data":false})", "duplicate field `sql` at line 1 column 16"},
      {R"({"sql":null,"explanation":"c","modifies_data":false})",
       "invalid type: null, expected a string at line 1 column 11"},
      {R"({"sql":"a","explanation":"b)", "EOF while parsing a string at line 1 column 27"},
      {R"({"sql":"a","explanation":"b","modifies_data":false)", "EOF while parsing an object at line 1 column 50"},
      {"{\n  \"sql\": 1\n}", "invalid type: integer `1`, expected a string at line 2 column 10"},
      {"[1,2]", "invalid type: sequence, expected struct Raw at line 1 column 5"},
      {too_deep, "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 128)},
  };
  for (const auto& c : cases) {
    auto got = parse_ai_answer(c.reply, "m");
    ASSERT_FALSE(got.ok()) << c.reply;
    EXPECT_EQ(got.error(), "The model returned something that isn't the expected JSON (" + c.fault + "):\n" + c.reply)
        << c.reply.substr(0, 80);
  }
}

}  // namespace
}  // namespace tabulo
