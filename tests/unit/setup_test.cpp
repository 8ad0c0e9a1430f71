#include <gtest/gtest.h>

#include <cstdlib>

#include "app/startup.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class LegacyCopy : public ::testing::Test {
 protected:
  fs::path dir(const char* id) const { return tmp.path() / id; }
  fs::path config() const { return dir("dev.tabulo.app"); }
  TempDir tmp;
};

TEST_F(LegacyCopy, BothLegacyFoldersHoldBothFilesTakesThemFromTheFirst) {
  for (const char* id : {"dev.vok.app", "dev.tessel.app"}) {
    write_file(dir(id) / "connections.json", std::string("conn ") + id);
    write_file(dir(id) / "chatgpt.json", std::string("gpt ") + id);
  }
  auto state = setup_app(config());
  EXPECT_EQ(state->config_dir, config());
  EXPECT_EQ(state->connections_file, config() / "connections.json");
  EXPECT_EQ(read_file(config() / "connections.json"), "conn dev.vok.app");
  EXPECT_EQ(read_file(config() / "chatgpt.json"), "gpt dev.vok.app");
  // Copied, not moved.
  EXPECT_TRUE(fs::exists(dir("dev.vok.app") / "connections.json"));
}

TEST_F(LegacyCopy, ExistingFileIsKeptAndOnlyTheMissingOneIsCopied) {
  write_file(config() / "connections.json", "mine");
  write_file(dir("dev.tessel.app") / "connections.json", "old");
  write_file(dir("dev.tessel.app") / "chatgpt.json", "old gpt");
  setup_app(config());
  EXPECT_EQ(read_file(config() / "connections.json"), "mine");
  EXPECT_EQ(read_file(config() / "chatgpt.json"), "old gpt");
}

TEST_F(LegacyCopy, ALegacyFileThatIsAFolderIsSkippedAndTheNextLegacyFolderTried) {
  fs::create_directories(dir("dev.vok.app") / "connections.json");
  write_file(dir("dev.tessel.app") / "connections.json", "tessel");
  setup_app(config());
  EXPECT_TRUE(fs::is_regular_file(config() / "connections.json"));
  EXPECT_EQ(read_file(config() / "connections.json"), "tessel");
  EXPECT_FALSE(fs::exists(config() / "chatgpt.json"));
}

TEST_F(LegacyCopy, NoLegacyFolderCopiesNothingAndCreatesTheFolder) {
  auto state = setup_app(config());
  EXPECT_TRUE(fs::is_directory(config()));
  EXPECT_TRUE(fs::is_empty(config()));
  EXPECT_EQ(state->sessions.size(), 0u);
  EXPECT_TRUE(state->picked_paths.empty());
}

TEST_F(LegacyCopy, AFolderThatCannotBeCreatedStillGivesTheState) {
  // A regular file where the parent folder should be: creating the folder fails even for root.
  write_file(tmp.path() / "blocked", "x");
  const fs::path cfg = tmp.path() / "blocked" / "dev.tabulo.app";
  auto state = setup_app(cfg);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->config_dir, cfg);
  EXPECT_EQ(state->connections_file, cfg / "connections.json");
  EXPECT_FALSE(fs::exists(state->connections_file));
}

TEST_F(LegacyCopy, AFileDeletedByTheUserComesBackAtTheNextStart) {
  write_file(dir("dev.vok.app") / "chatgpt.json", "legacy");
  setup_app(config());
  fs::remove(config() / "chatgpt.json");
  setup_app(config());
  EXPECT_EQ(read_file(config() / "chatgpt.json"), "legacy");
}

TEST(ConfigDir, FollowsXdgConfigHomeThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  std::string saved_xdg = old_xdg ? old_xdg : "";
  std::string saved_home = old_home ? old_home : "";

  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(resolve_config_dir().value(), fs::path("/x/cfg/dev.tabulo.app"));
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(resolve_config_dir().value(), fs::path("/home/someone/.config/dev.tabulo.app"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(resolve_config_dir().value(), fs::path("/home/someone/.config/dev.tabulo.app"));

  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace tabulo
