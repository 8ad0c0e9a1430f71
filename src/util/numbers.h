#pragma once
// Strict decimal integer reading: no white space, no other characters, no overflow.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tabulo {

// An optional "+" or "-" followed by one or more ASCII digits.
std::optional<std::int64_t> parse_i64(std::string_view text);
// An optional "+" followed by one or more ASCII digits.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace tabulo
