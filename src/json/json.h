#pragma once
// Records keep their members in declaration order, so the project's JSON type is the ordered variant.
#include <nlohmann/json.hpp>

#include <string>

namespace tabulo {

using Json = nlohmann::ordered_json;

// Compact text for replies to the page: no whitespace at all. Invalid UTF-8 inside strings is replaced
// rather than thrown on, so a reply is always written.
std::string to_compact(const Json& value);

// The form of the core's own files: two blanks of indentation per level, no trailing newline.
std::string to_pretty(const Json& value);

}  // namespace tabulo
