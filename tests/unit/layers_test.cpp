// The source tree's dependency direction: app -> commands -> windows -> shell, and commands -> domain (db,
// profiles, files, ...) -> net -> util/json. Command bodies are registered only from src/commands/; nothing
// but the application itself includes app/, the window rules take the shell alone, and the shell knows no
// domain.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tabulo {
namespace {

namespace fs = std::filesystem;

struct Rule {
  std::string folder;                  // under src/
  std::vector<std::string> forbidden;  // include prefixes its files may not use
};

// Later subsystems (files, ai, chatgpt, …) join the domain rows as they are built.
const std::vector<Rule> kRules = {
    {"util", {"app/", "commands/", "windows/", "shell/", "db/", "profiles/", "files/", "chatgpt/", "ai/", "net/"}},
    {"json", {"app/", "commands/", "windows/", "shell/", "db/", "profiles/", "files/", "chatgpt/", "ai/", "net/"}},
    {"net", {"app/", "commands/", "windows/", "shell/", "db/", "profiles/", "files/", "chatgpt/", "ai/"}},
    {"profiles", {"app/", "commands/", "windows/", "shell/", "db/", "chatgpt/", "ai/"}},
    {"files", {"app/", "commands/", "windows/", "shell/", "chatgpt/", "ai/", "db/pg/", "db/mysql/"}},
    {"db", {"app/", "commands/", "windows/", "shell/", "files/", "chatgpt/", "ai/"}},
    {"chatgpt", {"app/", "commands/", "windows/", "shell/", "db/", "files/", "ai/"}},
    {"ai", {"app/", "commands/", "windows/", "shell/", "chatgpt/"}},
    {"commands", {"app/"}},
    {"windows", {"app/", "commands/", "db/", "profiles/", "files/", "chatgpt/", "ai/", "net/"}},
    {"shell", {"app/", "commands/", "windows/", "db/", "profiles/", "files/", "chatgpt/", "ai/", "net/"}},
};

fs::path source_root() {
  return fs::path(TABULO_UI_DIST).parent_path().parent_path() / "src";
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> sources_under(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(entry.path());
  }
  return out;
}

TEST(Layers, NoFolderIncludesALayerAboveIt) {
  const std::regex include(R"re(#include\s+"([^"]+)")re");
  for (const auto& rule : kRules) {
    for (const auto& file : sources_under(source_root() / rule.folder)) {
      const std::string text = read_all(file);
      for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
        const std::string target = (*it)[1];
        for (const auto& prefix : rule.forbidden) {
          EXPECT_FALSE(target.starts_with(prefix)) << fs::relative(file, source_root()) << " includes " << target;
        }
      }
    }
  }
}

// A driver's library handle and its catalogue text stay inside that driver's folder; the rest of the core goes
// through DriverOps.
TEST(Layers, OnlyADriverReachesItsLibraryHandle) {
  const fs::path root = source_root();
  for (const auto& [header, folder] : {std::pair{"db/pg/pg_native.h", "db/pg"},
                                       {"db/mysql/mysql_native.h", "db/mysql"},
                                       {"db/pg/pg_catalog.h", "db/pg"},
                                       {"db/mysql/mysql_catalog.h", "db/mysql"}}) {
    for (const auto& file : sources_under(root)) {
      const std::string rel = fs::relative(file, root).string();
      if (rel.starts_with(std::string(folder) + "/")) continue;
      EXPECT_EQ(read_all(file).find(std::string("#include \"") + header + "\""), std::string::npos)
          << rel << " includes " << header;
    }
  }
}

// Only the drivers name a database kind: everything else asks the driver's operations (db/driver_ops.h, and
// db/tool_ops.h for the client tools that files and backups run) or the driver description (profiles/driver.h).
// The profile record names the kinds it reads and writes, and the two dispatch points pick a driver.
TEST(Layers, OnlyTheDriversNameADatabaseKind) {
  const std::regex kind(R"re(Driver::(Postgres|Mysql))re");
  const fs::path root = source_root();
  const std::vector<std::string> allowed = {"db/pg/",
                                            "db/mysql/",
                                            "db/driver_ops.cpp",
                                            "db/tool_ops.cpp",
                                            "profiles/driver.h",
                                            "profiles/connection_config.h",
                                            "profiles/connection_config.cpp"};
  for (const auto& file : sources_under(root)) {
    const std::string rel = fs::relative(file, root).string();
    if (std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return rel.starts_with(a); })) continue;
    EXPECT_FALSE(std::regex_search(read_all(file), kind)) << rel << " tests the driver kind";
  }
}

TEST(Layers, CommandBodiesAreRegisteredOnlyFromTheCommandsFolder) {
  const std::regex registration(R"re(\.add(_raw)?\(\s*"[a-z_]+")re");
  const fs::path root = source_root();
  ASSERT_TRUE(fs::exists(root / "commands")) << root;
  for (const auto& file : sources_under(root)) {
    if (fs::relative(file, root).begin()->string() == "commands") continue;
    const std::string text = read_all(file);
    EXPECT_FALSE(std::regex_search(text, registration)) << fs::relative(file, root) << " registers a command body";
  }
}

}  // namespace
}  // namespace tabulo
