// The plan route's error texts, the event-stream reading and the model list's entry rules.

#include <gtest/gtest.h>

#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"

namespace tabulo {
namespace {

// The error code is looked at before the status. The usage-limit code arrives with a 401 and still
// gives the usage text, while the unknown code `other` with 401 gives the sign-in text. Only when
// the code is not one of the known ones does the status choose the wording.
TEST(ChatGptTexts, PlanRouteErrorMessages) {
  struct Case {
    std::string code;
    std::string detail;
    std::uint16_t status;
    std::string text;
  };
  // The rows also pin down what happens to the detail. The 401 text drops it, the 403 text keeps
  // it with its spaces, so " d " follows the colon unchanged, and an empty one leaves the message
  // ending in ": ". An empty code leaves no trace in the parentheses: (502) rather than (502, ).
  // Codes match by exact case, so the capitalised one in the last row falls through to the general
  // text.
  const std::vector<Case> cases = {
      {"subscription_sharing_invalid_user", "d", 400,
       "ChatGPT rejected the session. Sign in again with “Continue with ChatGPT”."},
      {"subscription_sharing_user_not_eligible", "d", 403,
       "This ChatGPT account isn’t eligible to use its plan in other apps."},
      {"subscription_sharing_user_unavailable", "d", 503,
       "ChatGPT plan usage is temporarily unavailable. Try again in a moment."},
      {"subscription_sharing_usage_unavailable", "d", 503,
       "ChatGPT plan usage is temporarily unavailable. Try again in a moment."},
      {"subscription_sharing_usage_limit_exceeded", "d", 401,
       std::string("ChatGPT plan usage limit reached. Manage usage at ") + kChatGptUsageUrl},
      {"subscription_sharing_unsupported_capability", "text.format", 400,
       "This request uses a feature the ChatGPT plan route doesn’t support: text.format"},
      {"other", "d", 401, "ChatGPT sign-in is no longer valid (401). Sign in again."},
      {"", " d ", 403, "ChatGPT plan usage isn’t allowed here (403):  d "},
      {"rate_limited", "slow down", 429, "ChatGPT plan request failed (429, rate_limited): slow down"},
      {"", "", 502, "ChatGPT plan request failed (502): "},
      {"Subscription_sharing_invalid_user", "x", 200,
       "ChatGPT plan request failed (200, Subscription_sharing_invalid_user): x"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_route_error_message(c.code, c.detail, c.status), c.text) << c.code;
  // Without a request id the message stays as it is, with no empty "(request id )" line added.
  EXPECT_EQ(append_request_id("m", ""), "m");
  EXPECT_EQ(append_request_id("m", "req_1"), "m\n(request id req_1)");
}

TEST(ChatGptTexts, EventStreamTable) {
  // A closing event shared by the rows that must end well, since a stream counts as finished only
  // once `response.completed` has been read.
  const std::string done = "data: {\"type\":\"response.completed\",\"response\":{\"model\":\"gpt-x\"}}\n";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    // Holds the joined text when `ok` is true and the error message otherwise; the field below is
    // shared in the same way between model and error code.
    std::string text_or_message;
    std::string model_or_code;
  };
  // In the first row the three deltas "SE", "LECT" and " 1" join to "SELECT 1": the space after
  // `data:` is optional, and event, comment and blank lines add nothing. Field names match
  // exactly, so `DATA:` and `data :` are skipped, as are unparsable data and a delta that is not a
  // string. In the last row the error inside `response` wins over the outer one, giving c1 and not
  // outer.
  const std::vector<Case> cases = {
      {"deltas",
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"SE\"}\n"
       "data:{\"type\":\"response.output_text.delta\",\"delta\":\"LECT\"}\n"
       "event: x\n: comment\n\n"
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\" 1\"}\n" +
           done,
       true, "SELECT 1", "gpt-x"},
      {"CRLF",
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\r\n"
       "data: {\"type\":\"response.completed\",\"response\":{}}\r\n",
       true, "a", ""},
      {"no final newline", "data: {\"type\":\"response.completed\",\"response\":{\"model\":\"m\"}}", true, "", "m"},
      {"ignored kinds",
       "DATA: {\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\n"
       "data : {\"type\":\"response.output_text.delta\",\"delta\":\"y\"}\n"
       "data: not json\n"
       "data: {\"type\":\"response.output_text.delta\",\"delta\":5}\n" +
           done,
       true, "", "gpt-x"},
      {"unfinished", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"SE\"}\n", false,
       "The stream ended before the response completed.\n(request id rid)", ""},
      {"incomplete",
       "data: "
       "{\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"max_output_tokens\"}}}\n",
       false, "The response was incomplete (max_output_tokens).\n(request id rid)", ""},
      {"incomplete without reason", "data: {\"type\":\"response.incomplete\"}\n", false,
       "The response was incomplete (unknown reason).\n(request id rid)", ""},
      {"error event", "data: {\"type\":\"error\",\"error\":{}}\n", false,
       "ChatGPT plan request failed (200): request failed\n(request id rid)", ""},
      {"failed event",
       "data: "
       "{\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"c1\",\"message\":\"boom\"}},\"error\":{"
       "\"code\":\"outer\"}}\n",
       false, "ChatGPT plan request failed (200, c1): boom\n(request id rid)", "c1"},
  };
  for (const auto& c : cases) {
    // The status given here is the 200 that shows up in the expected messages: an event can report
    // a failure although the HTTP request itself succeeded. The id "rid" is appended to every
    // expected failure message.
    const ResponsesOutcome o = read_response_stream(c.body, 200, "rid");
    EXPECT_EQ(o.ok, c.ok) << c.name;
    // Only the fields that belong to the outcome are compared, so a row says nothing about the
    // text left over after a failure.
    if (c.ok) {
      EXPECT_EQ(o.text, c.text_or_message) << c.name;
      EXPECT_EQ(o.model, c.model_or_code) << c.name;
    } else {
      EXPECT_EQ(o.message, c.text_or_message) << c.name;
      EXPECT_EQ(o.code, c.model_or_code) << c.name;
    }
  }
}

TEST(ChatGptTexts, ModelEntryTable) {
  // Thirteen entries go in and eight come out. The five dropped are the one whose slug and id are
  // both numbers, the empty object, the two with a visibility string other than exactly "list",
  // and the bare string. A visibility that is null or a number counts as if it were absent.
  const Json entries = Json::parse(R"([
    {"slug":"s1","id":"i1","display_name":"Model One"},
    {"id":"i2"},
    {"id":"i3","display_name":""},
    {"slug":"","id":"i4"},
    {"slug":1,"id":2},
    {},
    {"id":"hidden","visibility":"hidden"},
    {"id":"caps","visibility":"LIST"},
    {"id":"listed","visibility":"list"},
    {"id":"nullvis","visibility":null},
    {"id":"numvis","visibility":3},
    "text",
    {"id":"i2"}
  ])");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : filter_listed_models(entries)) got.emplace_back(m.id, m.label);
  // Order and duplicates are kept, so i2 appears twice. A slug is used even when empty, which is
  // why the entry with id i4 comes out with an empty id, and a missing display name falls back to
  // the id while an empty one stays empty.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"s1", "Model One"},
                                                                   {"i2", "i2"},
                                                                   {"i3", ""},
                                                                   {"", ""},
                                                                   {"listed", "listed"},
                                                                   {"nullvis", "nullvis"},
                                                                   {"numvis", "numvis"},
                                                                   {"i2", "i2"}}));
}

TEST(ChatGptTexts, TokenResponseDecoding) {
  // A null refresh token reads as an absent one, and the unknown member `x` does not make the
  // reading fail.
  auto ok = parse_token_response(R"({"access_token":"a","refresh_token":null,"expires_in":60,"scope":"s","x":1})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->access_token, "a");
  EXPECT_FALSE(ok->refresh_token.has_value());
  EXPECT_EQ(ok->expires_in, 60u);
  // Each text breaks one rule: the access token is required and must be a string, `expires_in`
  // must be a whole number that is not negative, no known member may appear twice, and `scope` is
  // checked for its type although nothing else here reads it. The last two are not JSON at all.
  for (const char* bad : {R"({"refresh_token":"r"})", R"({"access_token":"a","expires_in":1.5})",
                          R"({"access_token":"a","expires_in":-1})", R"({"access_token":"a","access_token":"b"})",
                          R"({"access_token":5})", R"({"access_token":"a","scope":7})", "<html>", ""}) {
    EXPECT_FALSE(parse_token_response(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tabulo
