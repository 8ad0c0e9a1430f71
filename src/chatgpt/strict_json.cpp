/*
 * Wraps the nlohmann parser in two readers and turns its exceptions into failed results. The
 * strict reader adds a parse callback that watches for repeated keys; the plain one does without,
 * so there the last of two equal keys wins.
 */
#include "chatgpt/strict_json.h"

#include <set>
#include <vector>

namespace tabulo {

Result<Json> parse_strict_json(std::string_view text) {
  // The parser itself would skip a byte-order mark, so it is refused beforehand.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("expected value at line 1 column 1");
  // One set per open object, innermost last: {"a":{"a":1}} passes, while {"a":1,"a":2} fails on a.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, Json& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      keys.emplace_back();
    } else if (event == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && !keys.empty() && duplicate.empty()) {
      const std::string key = parsed.get<std::string>();
      if (!keys.back().insert(key).second) duplicate = key;
    }
    return true;
  };
  Json value;
  try {
    // The last two arguments turn exceptions on and make comments a syntax error. Any syntax error
    // is reported ahead of a repeated key, which is looked at only after the parse.
    value = Json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is what a user can act on.
    if (auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    return fail(what);
  }
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  return value;
}

Result<Json> parse_json_value(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    return fail(what);
  }
}

}  // namespace tabulo
