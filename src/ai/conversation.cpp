/*
 * Prepares the messages sent to a model and turns the model's text back into an answer record. An
 * earlier turn is replayed as the user's question and an assistant message holding JSON with the
 * member names the answer schema asks for; a failed one also carries its shortened, masked error.
 * On the way back, parse_ai_answer cuts the JSON out of the reply, read_raw_answer checks its
 * members, and the SQL is tidied. Nothing here keeps state between calls.
 */
#include "ai/conversation.h"

#include <array>
#include <bitset>
#include <variant>

#include "json/strict_read.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {

// An indent of -1 writes everything on one line; the replace handler stands in for the library's
// default, which throws on invalid UTF-8.
std::string compact_sorted(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::vector<Message> history_messages(const AskRequest& request) {
  std::vector<Message> out;
  out.reserve(request.history.size() * 2 + 1);
  for (const Turn& turn : request.history) {
    out.push_back({"user", turn.question});
    // Only the SQL and its failure travel back: the earlier explanation and data-change claim are not
    // repeated to the model.
    SortedJson earlier = {{"explanation", ""}, {"modifies_data", false}, {"sql", turn.sql}};
    std::string content = compact_sorted(earlier);
    // The note follows the JSON text on a new line, so the content of a failed turn as a whole is
    // no longer a JSON document.
    if (turn.error) content += "\n(When run, this failed with: " + summarize_sql_error(*turn.error) + ")";
    out.push_back({"assistant", std::move(content)});
  }
  out.push_back({"user", request.question});
  return out;
}

std::string summarize_sql_error(std::string_view error) {
  std::string_view line;
  std::size_t start = 0;
  // The bound is inclusive so that an empty error still gets one pass: end becomes 0, start
  // becomes 1 and the loop stops with line empty.
  while (start <= error.size()) {
    std::size_t end = error.find('\n', start);
    if (end == std::string_view::npos) end = error.size();
    std::string_view candidate = error.substr(start, end - start);
    if (!candidate.empty() && candidate.back() == '\r') candidate.remove_suffix(1);
    candidate = trim_unicode_whitespace(candidate);
    if (!candidate.empty()) {
      line = candidate;
      break;
    }
    start = end + 1;
  }
  if (line.starts_with("ERROR:")) line = trim_unicode_whitespace(line.substr(6));

  // Works on code points, so that the cut below cannot split a multi-byte character.
  const std::u32string chars = utf8_decode(line);
  std::u32string out;
  // For example, `column "age" of (1, (2))` becomes `column <value> of (<value>)`. A quote or
  // parenthesis that is never closed masks the rest of the line.
  for (std::size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i];
    if (c == U'"' || c == U'\'' || c == U'`') {
      std::size_t j = i + 1;
      while (j < chars.size() && chars[j] != c) ++j;
      i = j < chars.size() ? j + 1 : j;
      out += U"<value>";
    } else if (c == U'(') {
      // Counts nesting, so that the inner group of `(a (b) c)` does not end the mask early.
      int depth = 1;
      std::size_t j = i + 1;
      for (; j < chars.size(); ++j) {
        if (chars[j] == U'(') ++depth;
        if (chars[j] == U')' && --depth == 0) break;
      }
      i = j < chars.size() ? j + 1 : j;
      out += U"(<value>)";
    } else {
      out.push_back(c);
      ++i;
    }
  }
  if (out.size() > 300) out.resize(300);
  return utf8_encode(out);
}

std::vector<SortedJson> message_objects(std::vector<Message> messages) {
  std::vector<SortedJson> out;
  out.reserve(messages.size());
  for (Message& m : messages) {
    out.push_back(SortedJson{{"role", std::move(m.role)}, {"content", std::move(m.content)}});
  }
  return out;
}

SortedJson answer_json_schema() {
  SortedJson properties = {
      {"sql", {{"type", "string"}, {"description", "A single SQL statement, no trailing explanation"}}},
      {"explanation", {{"type", "string"}}},
      {"modifies_data", {{"type", "boolean"}}},
  };
  // These names must stay in step with kFields in read_raw_answer, which refuses an answer lacking
  // one of them. The schema forbids extra members, while the reader tolerates them.
  return SortedJson{{"type", "object"},
                    {"properties", std::move(properties)},
                    {"required", SortedJson::array({"sql", "explanation", "modifies_data"})},
                    {"additionalProperties", false}};
}

namespace {

// The answer object a model must return: {"sql": string, "explanation": string, "modifies_data": boolean}.
// Other members are skipped whatever their value; a member twice or a value of another type is a fault.
struct RawAnswer {
  std::string sql;
  std::string explanation;
  bool modifies_data = false;
};

std::variant<RawAnswer, JsonFault> read_raw_answer(std::string_view text) {
  JsonTextReader reader(text);
  return reader.run([](JsonTextReader& r) {
    r.skip_ws();
    if (r.peek() != '{') {
      // Not an object: read it whole for the description of what was found.
      throw_invalid_type(r.value(0), "struct Raw");
    }
    RawAnswer raw;
    std::bitset<3> seen;
    static constexpr std::array<std::string_view, 3> kFields = {"sql", "explanation", "modifies_data"};
    r.members(0, [&](std::string key, int depth) {
      const auto field = r.record_field(key, kFields, seen);
      // Read before the name is looked at, since the value of a skipped member has to be consumed
      // too.
      Json v = r.value(depth);
      if (!field) return;
      // The numbers are positions in kFields, so reordering that array would store values in the
      // wrong member.
      if (*field == 2) {
        raw.modifies_data = read_json<bool>(v);
      } else {
        (*field == 0 ? raw.sql : raw.explanation) = read_json<std::string>(v);
      }
    });
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!seen.test(i)) throw_missing_field(kFields[i]);
    }
    r.expect_end();
    return raw;
  });
}

}  // namespace

Result<AskAnswer> parse_ai_answer(const std::string& reply, std::string model) {
  const std::string_view trimmed = trim_unicode_whitespace(reply);
  std::string_view candidate = trimmed;
  // Drops code fences or prose around the object. With two objects in the reply the span covers
  // both, and expect_end then reports a fault. Without a usable pair of braces the whole trimmed
  // text is read, so the error describes what came instead.
  const std::size_t open = trimmed.find('{');
  const std::size_t close = trimmed.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    candidate = trimmed.substr(open, close - open + 1);
  }
  auto read = read_raw_answer(candidate);
  if (auto* fault = std::get_if<JsonFault>(&read)) {
    return fail("The model returned something that isn't the expected JSON (" + fault->text() + "):\n" + reply);
  }
  RawAnswer& raw = std::get<RawAnswer>(read);
  // A view into raw.sql, copied only at the end: `SELECT 1 ;; ` is trimmed, loses both semicolons,
  // then the space before them. An empty statement is accepted, as the system prompt asks for one
  // when the schema cannot answer the question.
  std::string_view sql = trim_unicode_whitespace(raw.sql);
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  sql = trim_unicode_whitespace(sql);

  AskAnswer answer;
  answer.sql = std::string(sql);
  answer.explanation = std::move(raw.explanation);
  answer.modifies_data = raw.modifies_data;
  answer.model = std::move(model);
  return answer;
}

}  // namespace tabulo
