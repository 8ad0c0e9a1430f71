#pragma once
// Unicode helpers over UTF-8 text: decoding to scalar values, the White_Space and alphanumeric properties
// and full (locale-independent) lower-casing. Trimming is in util/utf8.h.

#include <string>
#include <string_view>

namespace tabulo {

// Decodes UTF-8 into scalar values; an invalid or truncated sequence yields U+FFFD for its first byte.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);
void utf8_append(std::string& out, char32_t c);
// The scalar value at byte offset `i` (U+FFFD for an invalid sequence); advances `i` past it.
char32_t utf8_next(std::string_view text, std::size_t& i);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// Alphabetic, or a number of the categories Nd, Nl or No.
bool is_unicode_alphanumeric(char32_t c);

// Full lower-casing by the root locale's rules (one character may become several).
std::string unicode_lower(std::string_view text);

}  // namespace tabulo
