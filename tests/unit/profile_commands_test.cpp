#include <gtest/gtest.h>

#include "app/app.h"
#include "commands/profile_commands.h"
#include "profiles/connection_url.h"
#include "profiles/memory_secret_backend.h"
#include "profiles/profile_store.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

using test::call;
using test::error_of;

constexpr const char* kCurrent = "dev.tabulo.app";
constexpr const char* kVok = "dev.vok.app";

TEST(PercentEncode, EncodesEveryByteButTheUnreservedSet) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"\n", "%0A"},
      {"p@ss:w/rd%?#&=+", "p%40ss%3Aw%2Frd%25%3F%23%26%3D%2B"},
      {"é日", "%C3%A9%E6%97%A5"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

class ProfileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<AppState>();
    state->connections_file = file;
    app.manage(state);
    register_profile_commands(app.dispatcher());
  }

  ConnectionConfig saved(std::string id, PasswordMode mode = PasswordMode::Keychain) {
    ConnectionConfig c;
    c.id = std::move(id);
    c.name = "n";
    c.host = "db.example";
    c.port = 5432;
    c.user = "app user";
    c.database = "main db";
    c.password_mode = mode;
    return c;
  }

  test::TempDir dir;
  std::filesystem::path file = dir / "connections.json";
  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scope{store};
  HeadlessShell shell;
  App app{shell};
};

TEST_F(ProfileCommandsTest, ConnectionUrls) {
  struct Case {
    const char* what;
    std::function<void(ConnectionConfig&)> edit;
    bool with_password;
    std::string url;
  };
  const Case cases[] = {
      {"postgres with password", [](ConnectionConfig&) {}, true, "postgresql://app%20user:p%40ss%3Aw%2F%C3%A9@db.example:5432/main%20db"},
      {"without password", [](ConnectionConfig&) {}, false, "postgresql://app%20user@db.example:5432/main%20db"},
      {"ask mode never", [](ConnectionConfig& c) { c.password_mode = PasswordMode::Ask; }, true,
       "postgresql://app%20user@db.example:5432/main%20db"},
      {"empty user drops the password", [](ConnectionConfig& c) { c.user = ""; }, true,
       "postgresql://db.example:5432/main%20db"},
      {"port 0 and empty database",
       [](ConnectionConfig& c) {
         c.port = 0;
         c.database = "";
         c.driver = Driver::Mysql;
       },
       false, "mysql://app%20user@db.example/"},
      {"host as saved", [](ConnectionConfig& c) { c.host = "my host%"; }, false,
       "postgresql://app%20user@my host%:5432/main%20db"},
      {"IPv6 in brackets", [](ConnectionConfig& c) { c.host = "::1"; }, false,
       "postgresql://app%20user@[::1]:5432/main%20db"},
      {"bracketed IPv6 kept", [](ConnectionConfig& c) { c.host = "[fe80::1]"; }, false,
       "postgresql://app%20user@[fe80::1]:5432/main%20db"},
  };
  for (const auto& c : cases) {
    ConnectionConfig p = saved("u1");
    c.edit(p);
    ASSERT_TRUE(write_connections(file, {p}).ok());
    store->put(kCurrent, "u1", "p@ss:w/é");
    EXPECT_EQ(connection_url(file, "u1", c.with_password).value(), c.url) << c.what;

    auto reply = call(app, "copy_connection_url", {{"id", "u1"}, {"withPassword", c.with_password}});
    ASSERT_TRUE(reply.ok) << error_of(reply);
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(shell.clipboard(), c.url) << c.what;
  }
  // A password found only under a legacy service is moved by the lookup.
  ASSERT_TRUE(write_connections(file, {saved("u2")}).ok());
  store->put(kVok, "u2", "old");
  EXPECT_EQ(connection_url(file, "u2", true).value(), "postgresql://app%20user:old@db.example:5432/main%20db");
  EXPECT_EQ(store->peek(kCurrent, "u2"), "old");
}

TEST_F(ProfileCommandsTest, CopyUrlOfAnUnknownIdOrAFailingClipboard) {
  ASSERT_TRUE(shell.clipboard_write_text("before").ok());
  auto reply = call(app, "copy_connection_url", {{"id", "nope"}, {"withPassword", true}});
  EXPECT_EQ(error_of(reply), "Unknown connection");
  EXPECT_EQ(shell.clipboard(), "before");

  struct NoClipboard : HeadlessShell {
    Status clipboard_write_text(const std::string&) override { return fail("clipboard unavailable"); }
  } broken;
  App other(broken);
  auto state = std::make_shared<AppState>();
  state->connections_file = file;
  other.manage(state);
  register_profile_commands(other.dispatcher());
  ASSERT_TRUE(write_connections(file, {saved("u1")}).ok());
  EXPECT_EQ(error_of(call(other, "copy_connection_url", {{"id", "u1"}, {"withPassword", false}})),
            "clipboard unavailable");
}

TEST_F(ProfileCommandsTest, SaveListDeleteAndRegroup) {
  Json config = {{"name", "Ünïcode"}, {"driver", "mysql"}, {"host", "h"}, {"port", 3306}, {"group", "Old"},
                 {"password", "ignored top-level"},
                 {"ssh", {{"enabled", true}, {"host", "b"}, {"password", "ssh-secret"}}}};
  auto reply = call(app, "save_connection", {{"config", config}, {"password", "db-secret"}});
  ASSERT_TRUE(reply.ok) << error_of(reply);
  Json saved_json = Json::parse(reply.json);
  const std::string id = saved_json["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(reply.json.find("secret"), std::string::npos) << reply.json;
  EXPECT_EQ(store->peek(kCurrent, id), "db-secret");
  EXPECT_EQ(store->peek(kCurrent, id + ":ssh"), "ssh-secret");

  // Saving the reply again replaces the same record; a missing or null password keeps the stored one.
  reply = call(app, "save_connection", {{"config", saved_json}, {"password", nullptr}});
  ASSERT_TRUE(reply.ok) << error_of(reply);
  reply = call(app, "save_connection", {{"config", saved_json}});
  ASSERT_TRUE(reply.ok) << error_of(reply);
  EXPECT_EQ(store->peek(kCurrent, id), "db-secret");

  auto list = call(app, "list_connections");
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(list.json, "[" + saved_json.dump() + "]");
  EXPECT_EQ(list.json.find("secret"), std::string::npos);

  EXPECT_EQ(call(app, "has_saved_password", {{"id", id}}).json, "true");
  EXPECT_EQ(call(app, "rename_group", {{"from", "Old"}, {"to", ""}}).json, "null");
  EXPECT_EQ(find_connection(file, id)->group, "");

  EXPECT_EQ(call(app, "delete_connection", {{"id", "not-there"}}).json, "null");
  EXPECT_EQ(call(app, "delete_connection", {{"id", id}}).json, "null");
  EXPECT_EQ(call(app, "list_connections").json, "[]");
  EXPECT_EQ(store->peek(kCurrent, id), std::nullopt);
  EXPECT_EQ(store->peek(kCurrent, id + ":ssh"), std::nullopt);
  EXPECT_EQ(call(app, "has_saved_password", {{"id", id}}).json, "false");
}

TEST_F(ProfileCommandsTest, HasSavedPasswordIgnoresTheModeAndMovesLegacySecrets) {
  store->put(kVok, "legacy", "old");
  store->put(kCurrent, "empty", "");
  EXPECT_EQ(call(app, "has_saved_password", {{"id", "legacy"}}).json, "true");
  EXPECT_EQ(store->peek(kCurrent, "legacy"), "old");
  EXPECT_EQ(store->peek(kVok, "legacy"), std::nullopt);
  EXPECT_EQ(call(app, "has_saved_password", {{"id", "empty"}}).json, "true");
  EXPECT_EQ(call(app, "has_saved_password", {{"id", "none"}}).json, "false");
  store->fail_reads("store unavailable");
  EXPECT_EQ(call(app, "has_saved_password", {{"id", "legacy"}}).json, "false");
}

TEST_F(ProfileCommandsTest, ArgumentErrorsAndFailuresReachThePageUnchanged) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"save_connection", {{"config", {{"name", "n"}, {"driver", "postgres"}, {"port", 1}}}},
       "invalid args `config` for command `save_connection`: missing field `host`"},
      {"save_connection", Json::object(),
       "invalid args `config` for command `save_connection`: command save_connection missing required key config"},
      {"save_connection",
       {{"config", {{"name", "n"}, {"driver", "postgres"}, {"host", "h"}, {"port", 1}}}, {"password", 123456}},
       "invalid args `password` for command `save_connection`: invalid type: integer, expected a string"},
      {"delete_connection", Json::object(),
       "invalid args `id` for command `delete_connection`: command delete_connection missing required key id"},
      {"copy_connection_url", {{"id", "x"}, {"withPassword", "true"}},
       "invalid args `withPassword` for command `copy_connection_url`: invalid type: string \"true\", expected a "
       "boolean"},
      {"rename_group", {{"from", "a"}},
       "invalid args `to` for command `rename_group`: command rename_group missing required key to"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(app, c.command, c.args)), c.error) << c.command;
  EXPECT_FALSE(std::filesystem::exists(file));

  store->fail_writes("Cannot create an item in a locked collection");
  auto reply = call(app, "save_connection",
                    {{"config", {{"name", "n"}, {"driver", "postgres"}, {"host", "h"}, {"port", 1}}},
                     {"password", "hunter2"}});
  EXPECT_EQ(error_of(reply), "could not save password to keychain: Cannot create an item in a locked collection");
  EXPECT_EQ(load_connections(file).size(), 1u);  // saved all the same
}

}  // namespace
}  // namespace tabulo
