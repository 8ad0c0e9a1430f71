#pragma once
// Strict reading of the account's JSON records and replies: one JSON value with only blanks, tabs, CR and LF
// after it, no byte-order mark, and no key given twice in any object.

#include <string>
#include <string_view>

#include "json/json.h"
#include "util/result.h"

namespace tabulo {

Result<Json> parse_strict_json(std::string_view text);

// A generic JSON value (a reply body, an event): the JSON reader's ordinary rules.
Result<Json> parse_json_value(std::string_view text);

}  // namespace tabulo
