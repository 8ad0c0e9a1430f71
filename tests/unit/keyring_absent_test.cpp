#include <gtest/gtest.h>

#include "support/runner.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

// The real credential store with no Secret Service to reach: reads find nothing, writes fail loudly.
TEST(KeyringAbsent, WritesFailWithTheStoresTextAndReadsFindNothing) {
  test::TempDir home;
  const std::map<std::string, std::string> env = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
  const std::string prefix = "could not save password to keychain: ";
  const std::string config = R"({"id":"k1","name":"n","driver":"postgres","host":"h","port":5432)";

  auto r = test::run_runner({R"({"cmd":"save_connection","args":{"config":)" + config + R"(},"password":"hunter2"}})"},
                            home.path(), env);
  ASSERT_EQ(r.lines.size(), 1u) << r.stderr_text;
  EXPECT_EQ(r.lines[0].rfind(R"({"err":")" + prefix, 0), 0u) << r.lines[0];
  EXPECT_GT(r.lines[0].size(), (R"({"err":")" + prefix + "\"}").size()) << "the store's own text is missing";
  EXPECT_EQ(r.lines[0].find("hunter2"), std::string::npos);

  // The profile itself was saved; no password is found for it.
  r = test::run_runner({R"({"cmd":"list_connections"})", R"({"cmd":"has_saved_password","args":{"id":"k1"}})",
                        R"({"cmd":"copy_connection_url","args":{"id":"k1","withPassword":true}})"},
                       home.path(), env);
  ASSERT_EQ(r.lines.size(), 3u) << r.stderr_text;
  EXPECT_NE(r.lines[0].find(R"("id":"k1")"), std::string::npos) << r.lines[0];
  EXPECT_EQ(r.lines[1], R"({"ok":false})");
  EXPECT_EQ(r.lines[2], R"({"ok":null})");

  // An SSH password that cannot be stored stops the save before the file is touched.
  const std::string file = test::read_file(home / "dev.tabulo.app" / "connections.json");
  r = test::run_runner({R"({"cmd":"save_connection","args":{"config":{"id":"k2","name":"n","driver":"postgres",)"
                        R"("host":"h","port":1,"ssh":{"enabled":true,"password":"ssh-hunter2"}}}})"},
                       home.path(), env);
  ASSERT_EQ(r.lines.size(), 1u) << r.stderr_text;
  EXPECT_EQ(r.lines[0].rfind(R"({"err":")" + prefix, 0), 0u) << r.lines[0];
  EXPECT_EQ(test::read_file(home / "dev.tabulo.app" / "connections.json"), file);
}

}  // namespace
}  // namespace tabulo
