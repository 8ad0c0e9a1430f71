#pragma once
#include <string>

namespace tabulo {

// Expands a leading "~/" with HOME, else USERPROFILE (a variable that is set counts even when empty; bytes
// that are not valid UTF-8 become U+FFFD). Any other path, and any path when neither variable is set, is
// returned unchanged: "~" alone, "~\x", "~user/x" stay as written.
std::string expand_home(const std::string& path);

}  // namespace tabulo
