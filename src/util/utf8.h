#pragma once
// UTF-8 helpers for text that comes from outside: database cells, column names, server versions.

#include <cstddef>
#include <string>
#include <string_view>

namespace tabulo {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The length of the longest well-formed start of `bytes`: the offset of the first ill-formed (or cut-off)
// sequence, or the whole size.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Appends `bytes` to `out`, replacing each maximal ill-formed subsequence with U+FFFD (the replacement
// practice of the Unicode standard and WHATWG). NUL bytes are valid text and are kept.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// Strips characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first run of non-whitespace characters (Unicode White_Space), after leading whitespace; empty when
// there is none.
std::string_view first_word(std::string_view text);

}  // namespace tabulo
