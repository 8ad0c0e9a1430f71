#pragma once
// Strict number reading: no white space, no other characters; integers without overflow.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tabulo {

// An optional "+" or "-" followed by one or more ASCII digits.
std::optional<std::int64_t> parse_i64(std::string_view text);
// An optional "+" followed by one or more ASCII digits.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// The floating-point grammar: optional sign, then digits with an optional fraction and exponent (at least one
// digit before or after the point), or inf, infinity or nan in any letter case.
bool parses_as_float(std::string_view text);

}  // namespace tabulo
