/*
 * Finds a client tool by listing candidate folders in order of preference and taking the first
 * that holds a regular file of the wanted name. The order is the user's setting, PATH, the fixed
 * folders, then the versioned PostgreSQL folders. Building the list does not test whether a folder
 * exists; first_existing_tool does that by looking for the file.
 */
#include "files/tool_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tabulo {
namespace fs = std::filesystem;

const std::vector<std::string>& fixed_tool_folders() {
  static const std::vector<std::string> folders = {
      "/opt/homebrew/bin",
      "/usr/local/bin",
      "/opt/homebrew/opt/libpq/bin",
      "/usr/local/opt/libpq/bin",
      "/opt/homebrew/opt/mysql-client/bin",
      "/usr/local/opt/mysql-client/bin",
      "/Applications/Postgres.app/Contents/Versions/latest/bin",
      "/usr/bin",
  };
  return folders;
}

namespace {

// "15" < "16" < "9.6" must order as versions, not as text: compare the dot-separated numbers.
std::vector<long> version_numbers(const std::string& name) {
  std::vector<long> out;
  std::size_t i = 0;
  while (i < name.size()) {
    // The last number has no dot after it, so the end of the name closes it: "9.6" gives {9, 6}
    // and "16" gives {16}.
    std::size_t j = name.find('.', i);
    if (j == std::string::npos) j = name.size();
    out.push_back(std::strtol(name.substr(i, j - i).c_str(), nullptr, 10));
    i = j + 1;
  }
  return out;
}

bool is_version_name(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::vector<std::string> pg_version_folders(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable root sets ec, so the loop does not run and the list stays empty.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_version_name(name)) names.push_back(name);
  }
  // Newest first, since the search stops at its first match: 16, then 15, then 9.6.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return version_numbers(a) > version_numbers(b); });
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back((root / n / "bin").string());
  return out;
}

}  // namespace

std::vector<std::string> tool_candidate_folders(const std::optional<std::string>& tools_dir,
                                                const std::optional<std::string>& path_env,
                                                const fs::path& pg_versions_root) {
  std::vector<std::string> folders;
  if (tools_dir && !tools_dir->empty()) folders.push_back(*tools_dir);
  if (path_env) {
    std::size_t start = 0;
    // Empty entries are kept, so "/a::/b" adds "/a", "" and "/b"; first_existing_tool drops the
    // middle one.
    while (true) {
      std::size_t colon = path_env->find(':', start);
      folders.push_back(path_env->substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  const auto& fixed = fixed_tool_folders();
  folders.insert(folders.end(), fixed.begin(), fixed.end());
  for (auto& f : pg_version_folders(pg_versions_root)) folders.push_back(std::move(f));
  return folders;
}

std::optional<fs::path> first_existing_tool(const std::vector<std::string>& folders, const std::string& file_name) {
  for (const auto& folder : folders) {
    const fs::path dir(folder);
    // An empty or relative folder would depend on the working directory, and a program lying there
    // could be run as the tool.
    if (!dir.is_absolute()) continue;
    fs::path candidate = dir / file_name;
    struct stat st {};
    // stat follows links, so a linked tool is found, while a folder of the same name is passed
    // over.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_tool(const std::string& name, const std::optional<std::string>& tools_dir) {
  std::optional<std::string> path_env;
  if (const char* p = std::getenv("PATH"); p != nullptr) path_env = p;
  return first_existing_tool(tool_candidate_folders(tools_dir, path_env), name);
}

std::string tool_not_found_message(const std::string& name) {
  // rfind with position 0 tests only the start of the name: "pg_dump" matches, "mysqldump" does
  // not. "psql" lacks the prefix and is named separately.
  const bool pg = name.rfind("pg", 0) == 0 || name == "psql";
  return "Could not find `" + name + "`. Install the " + (pg ? "PostgreSQL" : "MySQL") +
         " client tools, or set their folder under Settings → Backup tools.";
}

}  // namespace tabulo
