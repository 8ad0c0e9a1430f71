/*
 * Turns bytes and text into the forms that OAuth URLs and form bodies can carry.
 * random_urlsafe_token() and pkce_challenge() both pass raw bytes through base64url_encode(),
 * while query_pair() and form_body() build on oauth_percent_encode(). The functions share no
 * changing state, so they can be called in any order.
 */
#include "chatgpt/oauth_text.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "util/crypto_init.h"

namespace tabulo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet; -1 marks every other character, "=" included, and makes the decoder
// give up.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Four characters per three bytes, rounded up: 1 byte gives 2, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A lone byte fills two characters, the second padded with four zero bits: "M" (0x4D) becomes
  // "TQ". Two bytes fill three characters with two zero bits at the end.
  if (rest == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character left over holds only 6 bits, too few for a byte. Empty text passes and decodes
  // to an empty string.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    // Bits shifted out at the top have already been written, since at most 6 are pending here. For
    // "TQ" the buffer reaches 19 * 64 + 16 = 1232; shifting off 4 bits gives 77, "M". "TR" leaves
    // a low bit set and is refused below.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // The low bits of the last character must be zero in a canonical encoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// The result is longer than the count asked for: 32 bytes give 43 characters. A generator failure
// throws, so no caller receives the zero-filled buffer as a token.
std::string random_urlsafe_token(std::size_t bytes) {
  init_crypto_without_exit_cleanup();
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  return base64url_encode(raw);
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The 32 raw digest bytes are encoded, not their hex form, which gives 43 characters.
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string oauth_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, because a negative char would make c >> 4 a negative index into kHex. A space
    // becomes "%20", not "+", and the UTF-8 bytes C3 A9 become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The key goes in as it stands, so it must need no encoding; form_body() encodes keys too.
std::string query_pair(std::string_view key, std::string_view value) {
  return std::string(key) + "=" + oauth_percent_encode(value);
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Each field adds at least "=", so an empty string here means the first field, even if its key
    // is empty.
    if (!out.empty()) out += '&';
    out += oauth_percent_encode(k);
    out += '=';
    out += oauth_percent_encode(v);
  }
  return out;
}

}  // namespace tabulo
