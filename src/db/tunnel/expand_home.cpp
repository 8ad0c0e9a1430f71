#include "db/tunnel/expand_home.h"

#include <cstdlib>
#include <string_view>

namespace tabulo {
namespace {

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string lossy_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < len && i + j < in.size(); ++j) {
      const auto b = static_cast<unsigned char>(in[i + j]);
      const unsigned char min = j == 1 ? lo : 0x80;
      const unsigned char max = j == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    if (j == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += j;
  }
  return out;
}

}  // namespace

std::string expand_home(const std::string& path) {
  if (path.size() < 2 || path[0] != '~' || path[1] != '/') return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return path;
  return lossy_utf8(home) + "/" + path.substr(2);
}

}  // namespace tabulo
