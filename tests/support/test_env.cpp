#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

namespace tabulo::test {
namespace {

// Reads lines of the form `export NAME='value'` or `NAME=value`.
std::map<std::string, std::string> load_file() {
  std::map<std::string, std::string> out;
  const char* path = std::getenv("TABULO_TEST_ENV_FILE");
  if (path == nullptr || *path == '\0') return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    auto eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    out[key] = value;
  }
  return out;
}

const std::map<std::string, std::string>& file_values() {
  static const std::map<std::string, std::string> values = load_file();
  return values;
}

}  // namespace

std::optional<std::string> env(const std::string& name) {
  if (const char* v = std::getenv(name.c_str()); v != nullptr) return std::string(v);
  auto it = file_values().find(name);
  if (it != file_values().end()) return it->second;
  return std::nullopt;
}

bool strict() {
  const char* v = std::getenv("TABULO_TEST_STRICT");
  return v != nullptr && std::string(v) == "1";
}

bool require_env(std::initializer_list<const char*> names, const char* what) {
  for (const char* n : names) {
    if (!env(n)) {
      std::cerr << "\n*** " << what << ": " << n << " is not set; the test command starts the servers ***\n";
      return false;
    }
  }
  return true;
}

}  // namespace tabulo::test
