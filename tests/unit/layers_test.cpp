// The source tree's dependency direction: app -> commands -> windows -> shell, and commands -> domain (db,
// profiles, files, ...) -> net -> util/json. Command bodies are registered only from src/commands/; nothing
// but the application itself includes app/, the window rules take the shell alone, and the shell knows no
// domain.

#include <gtest/gtest.h>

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

// A driver's library handle stays inside that driver's folder; the rest of the core goes through DriverOps.
TEST(Layers, OnlyADriverReachesItsLibraryHandle) {
  const fs::path root = source_root();
  for (const auto& [header, folder] : {std::pair{"db/pg/pg_native.h", "db/pg"}, {"db/mysql/mysql_native.h", "db/mysql"}}) {
    for (const auto& file : sources_under(root)) {
      const std::string rel = fs::relative(file, root).string();
      if (rel.starts_with(std::string(folder) + "/")) continue;
      EXPECT_EQ(read_all(file).find(std::string("#include \"") + header + "\""), std::string::npos)
          << rel << " includes " << header;
    }
  }
}

// Files and backups reach the client tools through the driver's tool operations (db/tool_ops.h): nothing there
// names a database kind.
TEST(Layers, FilesNeverTestTheDatabaseKind) {
  const std::regex kind(R"re(Driver::(Postgres|Mysql))re");
  for (const auto& file : sources_under(source_root() / "files")) {
    EXPECT_FALSE(std::regex_search(read_all(file), kind)) << fs::relative(file, source_root()) << " tests the driver kind";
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
