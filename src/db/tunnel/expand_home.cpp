#include "db/tunnel/expand_home.h"

#include <cstdlib>
#include <string_view>

#include "util/utf8.h"

namespace tabulo {

std::string expand_home(const std::string& path) {
  if (path.size() < 2 || path[0] != '~' || path[1] != '/') return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return path;
  return utf8_lossy(home) + "/" + path.substr(2);
}

}  // namespace tabulo
