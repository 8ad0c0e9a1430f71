/*
 * Reads numbers strictly: text outside the grammar or the range yields nullopt or false, without a
 * partial result. Both integer parsers strip the sign themselves and leave digits and overflow to
 * one shared reader, which builds an unsigned magnitude up to a given maximum. The float check
 * walks its grammar with an index and computes no value.
 */
#include "util/numbers.h"

#include <limits>

namespace tabulo {
namespace {

// Digits only, at least one; the magnitude up to `max`.
std::optional<std::uint64_t> read_digits(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + d can neither pass max nor wrap. With max 25 and n 2,
    // the digit 6 gives (25 - 6) / 10 = 1 and is refused, while 5 gives 2 and makes 25.
    if (n > (max - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Whether `s` is `lower` in any letter case (`lower` in lower case).
bool lower_is(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto magnitude = read_digits(text, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  if (negative) {
    // The magnitude 2^63 has no positive std::int64_t, so the minimum is returned directly rather
    // than by negation.
    if (*magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
  }
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return read_digits(text, std::numeric_limits<std::uint64_t>::max());
}

bool parses_as_float(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (lower_is(s, "inf") || lower_is(s, "infinity") || lower_is(s, "nan")) return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Refuses empty text, a lone sign and a lone point; "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace tabulo
