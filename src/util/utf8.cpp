/*
 * Validates, repairs and trims UTF-8 without changing its input. One routine judges a single
 * sequence and reports either its length or how many bytes to skip; validation stops at the first
 * bad sequence, while the lossy copy replaces it and goes on. The trimming functions return views
 * into the caller's text, which must outlive them.
 */
#include "util/utf8.h"

#include <cstdint>

namespace tabulo {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed. `bad` receives how many
// bytes make up the maximal ill-formed prefix in that case (at least 1).
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
  const unsigned char b0 = s[i];
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte has a narrowed range, which rules out bad values before decoding: after
  // E0 it starts at A0 (no overlong forms), after ED it ends at 9F (no surrogates), after F0 it
  // starts at 90, and after F4 it ends at 8F (nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= n) return 0;
    const unsigned char c = s[i + k];
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    // Counts the bytes accepted so far, so a later failure skips them as one unit: E2 82 41 gives
    // bad = 2, one U+FFFD, and "A" is kept.
    bad = k + 1;
  }
  return need + 1;
}

// Decodes one scalar value at `i` of well-formed text; advances `i`.
char32_t decode_at(std::string_view t, std::size_t& i) {
  const auto* s = reinterpret_cast<const unsigned char*>(t.data());
  const unsigned char b0 = s[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t bad = 0;
  const std::size_t len = sequence_length(s, t.size(), i, bad);
  // Ill-formed bytes count as U+FFFD, which is not white space, so trimming stops at them and
  // keeps them.
  if (len == 0) {
    i += bad;
    return 0xFFFD;
  }
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      // A set top bit in any of the eight bytes ends the fast path, whatever the machine's byte
      // order; the code below then steps singly up to the non-ASCII byte.
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = sequence_length(s, n, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  // Well-formed text is appended in one piece; only other text pays for the walk by sequence.
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(s, n, i, bad);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // The scan runs forward over the whole rest, because white space between words must stay. For "
  // a b ", begin is 1 and the last non-space ends at 4, giving the three bytes "a b". With white
  // space alone, begin reaches the size and the result is empty.
  std::size_t last_non_space_end = begin;
  while (end < text.size()) {
    const char32_t c = decode_at(text, end);
    if (!is_white_space(c)) last_non_space_end = end;
  }
  return text.substr(begin, last_non_space_end - begin);
}

std::string_view first_word(std::string_view text) {
  std::string_view t = trim_unicode_whitespace(text);
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t next = i;
    if (is_white_space(decode_at(t, next))) break;
    i = next;
  }
  return t.substr(0, i);
}

}  // namespace tabulo
