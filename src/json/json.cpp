/*
 * Dumps values through the library's serialiser and checks nesting with one flat scan. The scan
 * keeps a counter instead of recursing, so hostile depth costs it no stack.
 */
#include "json/json.h"

namespace tabulo {

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> json_nesting_error(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) {
        return "JSON nested too deeply (more than " + std::to_string(kMaxJsonNesting) +
               " levels of arrays and objects)";
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A surplus closing bracket leaves the count at zero instead of wrapping it.
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace tabulo
