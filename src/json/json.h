#pragma once
// Records keep their members in declaration order, so the project's JSON type is the ordered variant.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tabulo {

using Json = nlohmann::ordered_json;

// Compact text for replies to the page: no whitespace at all. Invalid UTF-8 inside strings is replaced
// rather than thrown on, so a reply is always written.
std::string to_compact(const Json& value);

// The form of the core's own files: two blanks of indentation per level, no trailing newline.
std::string to_pretty(const Json& value);

// How deep arrays and objects may nest in a request or a file the core reads. Copying, writing and comparing
// a value recurse once per level, so a deeper text is refused before it is parsed.
inline constexpr std::size_t kMaxJsonNesting = 200;

// Nothing when the arrays and objects of `text` nest at most kMaxJsonNesting deep (brackets inside strings do
// not count); otherwise the refusal text. Reads the text once, without parsing it.
std::optional<std::string> json_nesting_error(std::string_view text);

}  // namespace tabulo
