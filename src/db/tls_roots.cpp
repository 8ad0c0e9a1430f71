/*
 * Picks the root certificates file: the system bundle unless a non-empty override is set.
 */
#include "db/tls_roots.h"

#include <mutex>

namespace tabulo {
namespace {

std::mutex roots_mutex;
std::string& roots_override() {
  static std::string path;
  return path;
}

}  // namespace

std::string trusted_roots_file() {
  // Held until the returned copy is made, so a concurrent set cannot change the string mid-read.
  std::lock_guard lock(roots_mutex);
  return roots_override().empty() ? std::string(kSystemRootsFile) : roots_override();
}

void set_trusted_roots_file_for_tests(std::string path) {
  std::lock_guard lock(roots_mutex);
  roots_override() = std::move(path);
}

}  // namespace tabulo
