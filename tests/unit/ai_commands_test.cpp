// The assistant's commands without a database: argument errors, the provider keys in the credential store,
// and Anthropic's `ant` tool (fake scripts on PATH and in the home folder).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ai/keys.h"
#include "app/app.h"
#include "app/startup.h"
#include "commands/ai_commands.h"
#include "profiles/memory_secret_backend.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

using test::call;
using test::error_of;

// Sets an environment variable for the test's lifetime (the tests of this file run one at a time).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void write_script(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  test::write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

// Anthropic's tool as far as these commands can tell: it names its maker in its help and behaves by
// FAKE_ANT_MODE when asked to sign in.
const char* kFakeAnt = R"sh(#!/bin/sh
if [ "$1" = "--help" ]; then echo "ant: command-line tool for the Anthropic API"; exit 0; fi
if [ "$1 $2" != "auth login" ]; then echo "unexpected arguments: $*" >&2; exit 9; fi
case "$FAKE_ANT_MODE" in
  stderr-ok) echo "Signed in as someone" >&2; exit 0 ;;
  fail-empty) exit 1 ;;
  abcdef) printf abc; printf 'def\n\n' >&2; exit 3 ;;
  env) echo "key=${ANTHROPIC_API_KEY:-unset}"; exit 0 ;;
  hang) /bin/sleep 30 & echo $! > "$FAKE_ANT_PIDFILE"; wait ;;
  *) echo "  ok  "; exit 0 ;;
esac
)sh";

// Apache Ant, as Debian installs it under the same name: it must never be taken for Anthropic's tool.
const char* kApacheAnt = R"sh(#!/bin/sh
if [ "$1" = "--help" ]; then echo "ant [options] [target [target2 [target3] ...]]"; echo "Apache Ant(TM)"; exit 0; fi
/usr/bin/touch "$FAKE_ANT_MARKER"
exit 0
)sh";

class AiCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<AppState>();
    state->config_dir = dir.path() / "config";
    app.manage(state);
    register_ai_commands(app.dispatcher());
  }

  test::TempDir dir;
  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scope{store};
  HeadlessShell shell;
  App app{shell};
  // No real `ant` of the machine takes part: PATH and HOME point into the test's folder.
  ScopedEnv path{"PATH", (dir.path() / "bin").string()};
  ScopedEnv home{"HOME", (dir.path() / "home").string()};
};

TEST_F(AiCommandsTest, ArgumentErrors) {
  const std::pair<Json, std::string> ask_cases[] = {
      {Json{{"request", {{"provider", "claude"}, {"question", "q"}}}},
       "invalid args `sessionId` for command `ai_ask`: command ai_ask missing required key sessionId"},
      {Json{{"sessionId", "s"}}, "invalid args `request` for command `ai_ask`: command ai_ask missing required key request"},
      {Json{{"sessionId", "s"}, {"request", {{"question", "q"}}}},
       "invalid args `request` for command `ai_ask`: missing field `provider`"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "Claude"}, {"question", "q"}}}},
       "invalid args `request` for command `ai_ask`: unknown variant `Claude`, expected `claude` or `openai`"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "openai"}, {"openaiAuth", "ApiKey"}, {"question", "q"}}}},
       "invalid args `request` for command `ai_ask`: unknown variant `ApiKey`, expected `apiKey` or `chatgpt`"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "claude"}, {"claudeAuth", 1}, {"question", "q"}}}},
       "invalid args `request` for command `ai_ask`: invalid type: integer `1`, expected string or map"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "claude"}, {"model", nullptr}, {"question", "q"}}}},
       "invalid args `request` for command `ai_ask`: invalid type: null, expected a string"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "claude"}}}},
       "invalid args `request` for command `ai_ask`: missing field `question`"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "claude"}, {"question", "q"}, {"history", "x"}}}},
       "invalid args `request` for command `ai_ask`: invalid type: string \"x\", expected a sequence"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "claude"}, {"question", "q"}, {"history", {1}}}}},
       "invalid args `request` for command `ai_ask`: invalid type: integer `1`, expected struct Turn"},
      {Json{{"sessionId", "s"}, {"request", {{"provider", "claude"}, {"question", "q"}, {"history", {{{"question", "a"}}}}}}},
       "invalid args `request` for command `ai_ask`: missing field `sql`"},
      {Json{{"sessionId", "s"}, {"request", "x"}},
       "invalid args `request` for command `ai_ask`: invalid type: string \"x\", expected struct AskRequest"},
      // A well-formed request for a session that is not open.
      {Json{{"sessionId", "s"},
            {"request",
             {{"provider", "openai"}, {"question", "  \n"}, {"extra", 1}, {"history", {{{"question", "a"}, {"sql", "b"}, {"error", nullptr}}}}}}},
       "connection is closed"},
  };
  for (const auto& [args, message] : ask_cases) EXPECT_EQ(error_of(call(app, "ai_ask", args)), message) << args.dump();

  EXPECT_EQ(error_of(call(app, "ai_set_key", {{"provider", "anthropic"}, {"key", "k"}})),
            "invalid args `provider` for command `ai_set_key`: unknown variant `anthropic`, expected `claude` or `openai`");
  EXPECT_EQ(error_of(call(app, "ai_set_key", {{"provider", "claude"}})),
            "invalid args `key` for command `ai_set_key`: command ai_set_key missing required key key");
  EXPECT_EQ(error_of(call(app, "ai_clear_key", Json::object())),
            "invalid args `provider` for command `ai_clear_key`: command ai_clear_key missing required key provider");
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(AiCommandsTest, KeysAreTrimmedStoredClearedAndOnlyTheirPresenceIsReported) {
  EXPECT_EQ(call(app, "ai_status").json, R"({"claudeKey":false,"openaiKey":false,"antInstalled":false,"antPath":null})");

  auto set = call(app, "ai_set_key", {{"provider", "claude"}, {"key", " \n sk-ant-secret\t\r\n"}});
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(store->peek("dev.tabulo.app", "ai:anthropic"), "sk-ant-secret");
  ASSERT_TRUE(call(app, "ai_set_key", {{"provider", "openai"}, {"key", "sk-openai"}}).ok);
  const auto status = call(app, "ai_status");
  EXPECT_EQ(status.json, R"({"claudeKey":true,"openaiKey":true,"antInstalled":false,"antPath":null})");

  // Blank deletes; clearing what is not there still replies null.
  ASSERT_TRUE(call(app, "ai_set_key", {{"provider", "openai"}, {"key", " \u3000 "}}).ok);
  EXPECT_FALSE(store->peek("dev.tabulo.app", "ai:openai").has_value());
  EXPECT_EQ(call(app, "ai_clear_key", {{"provider", "openai"}}).json, "null");
  EXPECT_EQ(call(app, "ai_clear_key", {{"provider", "claude"}}).json, "null");
  EXPECT_TRUE(store->entries().empty());

  // A key of an earlier installation is moved to the current service when it is first read.
  store->put("dev.vok.app", "ai:openai", "sk-legacy");
  EXPECT_EQ(call(app, "ai_status").json, R"({"claudeKey":false,"openaiKey":true,"antInstalled":false,"antPath":null})");
  EXPECT_EQ(store->peek("dev.tabulo.app", "ai:openai"), "sk-legacy");
  EXPECT_FALSE(store->peek("dev.vok.app", "ai:openai").has_value());

  store->fail_writes("the keyring is locked");
  EXPECT_EQ(error_of(call(app, "ai_set_key", {{"provider", "claude"}, {"key", "k"}})),
            "could not save password to keychain: the keyring is locked");
}

TEST_F(AiCommandsTest, AntIsFoundOnPathOrInTheHomeFolderOnlyWhenItIsAnthropicsTool) {
  const auto marker = dir / "apache-ran";
  ScopedEnv marker_env("FAKE_ANT_MARKER", marker.string());
  EXPECT_EQ(error_of(call(app, "ai_ant_login")), kAntNotInstalled);

  // Apache Ant on PATH is neither reported nor run.
  write_script(dir / "bin" / "ant", kApacheAnt);
  EXPECT_EQ(call(app, "ai_status").json, R"({"claudeKey":false,"openaiKey":false,"antInstalled":false,"antPath":null})");
  EXPECT_EQ(error_of(call(app, "ai_ant_login")), kAntNotInstalled);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Anthropic's tool in the home folder's .local/bin is found behind it.
  const auto home_ant = dir / "home" / ".local" / "bin" / "ant";
  write_script(home_ant, kFakeAnt);
  EXPECT_EQ(call(app, "ai_status").json,
            R"({"claudeKey":false,"openaiKey":false,"antInstalled":true,"antPath":)" + Json(home_ant.string()).dump() + "}");
  EXPECT_EQ(call(app, "ai_ant_login").json, "\"ok\"");

  // On PATH it wins over the home folder.
  write_script(dir / "bin" / "ant", kFakeAnt);
  EXPECT_EQ(find_ant_cli(), (dir / "bin" / "ant").string());
  // A folder named ant does not count.
  std::filesystem::remove(dir / "bin" / "ant");
  std::filesystem::create_directories(dir / "bin" / "ant");
  EXPECT_EQ(find_ant_cli(), home_ant.string());
}

TEST_F(AiCommandsTest, AntLoginOutputsExitCodesAndEnvironment) {
  write_script(dir / "bin" / "ant", kFakeAnt);
  const std::pair<std::string, std::string> replies[] = {
      {"stderr-ok", R"({"ok":"Signed in as someone"})"},
      {"fail-empty", R"({"err":"ant auth login failed"})"},
      {"abcdef", R"({"err":"abcdef"})"},
      {"env", R"({"ok":"key=unset"})"},
  };
  ScopedEnv key("ANTHROPIC_API_KEY", std::string("sk-from-environment"));
  for (const auto& [mode, want] : replies) {
    ScopedEnv m("FAKE_ANT_MODE", mode);
    const auto r = call(app, "ai_ant_login");
    EXPECT_EQ(std::string(r.ok ? R"({"ok":)" : R"({"err":)") + r.json + "}", want) << mode;
  }
}

TEST_F(AiCommandsTest, AntLoginThatNeverEndsIsKilledWithEverythingItStarted) {
  write_script(dir / "bin" / "ant", kFakeAnt);
  const auto pidfile = dir / "sleep.pid";
  ScopedEnv m("FAKE_ANT_MODE", std::string("hang"));
  ScopedEnv p("FAKE_ANT_PIDFILE", pidfile.string());
  const auto started = std::chrono::steady_clock::now();
  auto r = ai_ant_login(std::chrono::milliseconds(700));
  ASSERT_FALSE(r.ok()) << r.value();
  EXPECT_EQ(r.error(), "Sign-in timed out after 5 minutes");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const int pid = std::stoi(test::read_file(pidfile));
  // The grandchild went with the group (it may linger briefly as a zombie of its reaper).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
    gone = !std::filesystem::exists(stat) || test::read_file(stat).find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << pid;
}

}  // namespace
}  // namespace tabulo
