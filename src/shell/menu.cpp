/*
 * Turns accelerator text into modifier flags and one key character by peeling modifiers off the
 * left.
 */
#include "shell/menu.h"

namespace tabulo {

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto invalid = [&] { return fail("invalid accelerator `" + std::string(text) + "`"); };
  Accelerator acc;
  std::string_view rest = text;
  while (true) {
    // The key may itself be "-" or "=", so split only where a modifier ends.
    const auto plus = rest.find('+', 1);
    // "Ctrl++" leaves "+", where a search from index 1 finds nothing, so "+" is the key; "Ctrl+"
    // leaves an empty rest, refused below.
    if (plus == std::string_view::npos) break;
    const std::string_view mod = rest.substr(0, plus);
    if (mod == "CmdOrCtrl" || mod == "CommandOrControl" || mod == "Ctrl" || mod == "Control") {
      acc.primary = true;
    } else if (mod == "Shift") {
      acc.shift = true;
    } else if (mod == "Alt") {
      acc.alt = true;
    } else {
      return invalid();
    }
    rest.remove_prefix(plus + 1);
  }
  if (rest.size() != 1) return invalid();
  const auto c = static_cast<unsigned char>(rest[0]);
  // Refuses space, control characters and non-ASCII bytes.
  if (c <= 0x20 || c >= 0x7f) return invalid();
  acc.key = static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return acc;
}

}  // namespace tabulo
