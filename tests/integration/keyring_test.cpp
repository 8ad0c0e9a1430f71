// The credential store and the profile commands against the real Secret Service (gnome-keyring in a private
// D-Bus session, started by the test command). Every test uses accounts of its own, so they may run in parallel.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "profiles/credentials.h"
#include "profiles/libsecret_backend.h"
#include "profiles/profile_store.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "util/uuid.h"

namespace tabulo {
namespace {

// Checks how secrets are saved, replaced, deleted and moved between three service names in the
// keyring. The keychain functions work on the current service and fall back to the two legacy
// ones, while raw_read and raw_write address one service directly to set up and inspect each
// state. The later tests start the command runner as a separate process and read the same keyring
// from here, so they also show that secrets reach it and stay out of the profile file. Accounts
// contain fresh UUID text, and tests remove what they leave behind.
constexpr const char* kCurrent = "dev.tabulo.app";
constexpr const char* kVok = "dev.vok.app";
constexpr const char* kTessel = "dev.tessel.app";

#define REQUIRE_KEYRING() TABULO_REQUIRE_ENV("keyring", {"TABULO_TEST_KEYRING"})

// Looks at one service only and moves nothing, unlike keychain_get, so it can inspect a state
// without changing it. A missing entry and a failed read both give nullopt, but the failed read
// also fails the test.
std::optional<std::string> raw_read(const std::string& service, const std::string& account) {
  auto r = LibsecretBackend().read(service, account);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : std::nullopt;
}

void raw_write(const std::string& service, const std::string& account, const std::string& secret) {
  auto st = LibsecretBackend().write(service, account, secret);
  ASSERT_TRUE(st.ok()) << st.error();
}

// Returns what the command printed with nothing trimmed, or an empty string when it could not be
// started. The exit status is not looked at.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(Keyring, StoresReplacesAndDeletesSecretsByteForByte) {
  REQUIRE_KEYRING();
  const std::string account = "it-" + new_uuid_v4();
  // Mixes multi-byte characters, quotes, a backslash and a NUL. The NUL is added as a string of
  // length one, because a plain literal would end there and drop "after-nul".
  const std::string secret = std::string("pässwörd 🔑 \"'\\ ") + std::string(1, '\0') + "after-nul";
  ASSERT_TRUE(keychain_set(account, secret).ok());
  EXPECT_EQ(keychain_get(account), secret);
  ASSERT_TRUE(keychain_set(account, "second").ok());
  EXPECT_EQ(keychain_get(account), "second");

  // Other tools find the entry under the same service and account.
  EXPECT_EQ(shell_output("secret-tool lookup service dev.tabulo.app account " + account), "second");

  // Saving an empty secret deletes the entry: the raw read finds nothing at all, not an entry with
  // empty text. Doing it again with nothing stored still succeeds.
  ASSERT_TRUE(keychain_set(account, "").ok());
  EXPECT_EQ(keychain_get(account), std::nullopt);
  EXPECT_EQ(raw_read(kCurrent, account), std::nullopt);
  ASSERT_TRUE(keychain_set(account, "").ok());  // nothing to delete
  keychain_delete(account);                      // silent
  // Erasing an entry that does not exist counts as success.
  EXPECT_TRUE(LibsecretBackend().erase(kCurrent, account).ok());
}

TEST(Keyring, RefusesToBlockTheThreadThatRunsTheMainLoop) {
  REQUIRE_KEYRING();
  const std::string account = "it-" + new_uuid_v4();
  // Owning the default main context makes this thread count as the main one for the credential
  // store. Both results are collected before the release and checked after it, so a failing ASSERT
  // cannot leave the context held.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  auto st = keychain_set(account, "x");
  const auto got = keychain_get(account);
  g_main_context_release(g_main_context_default());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "could not save password to keychain: the credential store is not used from the main thread");
  EXPECT_EQ(got, std::nullopt);
  // Works again now that the context is released, and shows that the refused save wrote nothing.
  EXPECT_EQ(raw_read(kCurrent, account), std::nullopt);
}

// The lookup order is current, kVok, kTessel, and it stops at the first hit. A hit under a legacy
// service is written to the current one and removed from where it was found. Each suffix is an
// account with its own starting state.
TEST(Keyring, LegacySecretsMoveOnFirstRead) {
  REQUIRE_KEYRING();
  const std::string base = "it-" + new_uuid_v4();

  // Only under the older legacy service.
  raw_write(kTessel, base + "-a", "tessel-only");
  EXPECT_EQ(keychain_get(base + "-a"), "tessel-only");
  EXPECT_EQ(raw_read(kCurrent, base + "-a"), "tessel-only");
  EXPECT_EQ(raw_read(kTessel, base + "-a"), std::nullopt);
  // This second read is served from the current service, since the legacy entry is gone.
  EXPECT_EQ(keychain_get(base + "-a"), "tessel-only");

  // Under both legacy services: the newer one is moved, the older one left in place.
  raw_write(kVok, base + "-b", "vok");
  raw_write(kTessel, base + "-b", "tessel");
  EXPECT_EQ(keychain_get(base + "-b"), "vok");
  EXPECT_EQ(raw_read(kCurrent, base + "-b"), "vok");
  EXPECT_EQ(raw_read(kVok, base + "-b"), std::nullopt);
  EXPECT_EQ(raw_read(kTessel, base + "-b"), "tessel");

  // Current and legacy: the legacy entry is not touched.
  raw_write(kCurrent, base + "-c", "current");
  raw_write(kVok, base + "-c", "legacy");
  EXPECT_EQ(keychain_get(base + "-c"), "current");
  EXPECT_EQ(raw_read(kVok, base + "-c"), "legacy");

  // An empty legacy secret: present once, then gone everywhere.
  raw_write(kVok, base + "-d", "");
  // The empty text is returned this once but not kept under the current service, so the next read
  // finds nothing.
  EXPECT_EQ(keychain_get(base + "-d"), std::optional<std::string>(""));
  EXPECT_EQ(raw_read(kVok, base + "-d"), std::nullopt);
  EXPECT_EQ(keychain_get(base + "-d"), std::nullopt);

  // The "-b" and "-c" accounts still have legacy entries at this point, so all three services are
  // cleared. Erasing the missing ones does no harm.
  for (const char* s : {kCurrent, kVok, kTessel}) {
    for (const char* suffix : {"-a", "-b", "-c", "-d"}) (void)LibsecretBackend().erase(s, base + suffix);
  }
}

TEST(Keyring, ProfileCommandsKeepSecretsInTheKeyringOnly) {
  REQUIRE_KEYRING();
  test::TempDir home;
  const std::string id = new_uuid_v4();
  const std::string config = R"({"id":")" + id +
                             R"(","name":"Prod ünï","driver":"postgres","host":"db","port":5432,"user":"u",)"
                             R"("group":"Grüppe","ssh":{"enabled":true,"host":"b","password":"ssh-Secret-9"}})";
  auto r = test::run_runner({R"({"cmd":"save_connection","args":{"config":)" + config +
                             R"(,"password":"db-Secret-8"}})"},
                            home.path());
  ASSERT_EQ(r.lines.size(), 1u) << r.stderr_text;
  EXPECT_EQ(r.lines[0].rfind(R"({"ok":{"id":")" + id, 0), 0u) << r.lines[0];
  // Both the database and the SSH password contain "Secret", so one search covers the two, here in
  // the reply and below in the file.
  EXPECT_EQ(r.lines[0].find("Secret"), std::string::npos);

  const auto file = home / "dev.tabulo.app" / "connections.json";
  EXPECT_EQ(test::read_file(file).find("Secret"), std::string::npos);
  EXPECT_EQ(keychain_get(id), "db-Secret-8");
  // The SSH password has an account of its own, the profile id followed by ":ssh".
  EXPECT_EQ(keychain_get(id + ":ssh"), "ssh-Secret-9");

  r = test::run_runner({R"({"cmd":"has_saved_password","args":{"id":")" + id + R"("}})",
                        R"({"cmd":"copy_connection_url","args":{"id":")" + id + R"(","withPassword":true}})",
                        R"({"cmd":"rename_group","args":{"from":"Grüppe","to":"Neu"}})"},
                       home.path());
  ASSERT_EQ(r.lines.size(), 3u) << r.stderr_text;
  EXPECT_EQ(r.lines[0], R"({"ok":true})");
  // The reply is null even with the password asked for, so the URL does not appear in the runner's
  // output.
  EXPECT_EQ(r.lines[1], R"({"ok":null})");
  EXPECT_EQ(find_connection(file, id)->group, "Neu");

  r = test::run_runner({R"({"cmd":"delete_connection","args":{"id":")" + id + R"("}})"}, home.path());
  ASSERT_EQ(r.lines.size(), 1u) << r.stderr_text;
  EXPECT_EQ(r.lines[0], R"({"ok":null})");
  EXPECT_EQ(keychain_get(id), std::nullopt);
  EXPECT_EQ(keychain_get(id + ":ssh"), std::nullopt);
  EXPECT_EQ(raw_read(kCurrent, id), std::nullopt);

  // A password left by an earlier installation is found, and moved, by the saved-password check.
  raw_write(kTessel, id, "from-before");
  // The profile was deleted above, so this answer comes from the keyring alone and needs no saved
  // profile.
  r = test::run_runner({R"({"cmd":"has_saved_password","args":{"id":")" + id + R"("}})"}, home.path());
  ASSERT_EQ(r.lines.size(), 1u) << r.stderr_text;
  EXPECT_EQ(r.lines[0], R"({"ok":true})");
  EXPECT_EQ(raw_read(kCurrent, id), "from-before");
  EXPECT_EQ(raw_read(kTessel, id), std::nullopt);
  keychain_delete(id);
}

// Every save changes the one profile file and adds two keyring entries, so a save that overwrote
// another's work would show up as a missing profile or secret.
TEST(Keyring, FiftySavesAtOnceAllSurvive) {
  REQUIRE_KEYRING();
  test::TempDir home;
  // The random prefix keeps these accounts apart from those of other runs in the same keyring.
  const std::string run = new_uuid_v4().substr(0, 8);
  std::vector<std::string> requests;
  std::set<std::string> ids;
  // Each profile gets values of its own, so mixed-up secrets are noticed: number 7 has the name
  // "p7", the SSH password "s7" and the database password "d7".
  for (int i = 0; i < 50; ++i) {
    const std::string id = run + "-" + std::to_string(i);
    ids.insert(id);
    requests.push_back(R"({"cmd":"save_connection","args":{"config":{"id":")" + id + R"(","name":"p)" +
                       std::to_string(i) +
                       R"(","driver":"mysql","host":"h","port":3306,"ssh":{"enabled":true,"password":"s)" +
                       std::to_string(i) + R"("}},"password":"d)" + std::to_string(i) + R"("}})");
  }
  auto r = test::run_runner(requests, home.path());
  ASSERT_EQ(r.lines.size(), 50u) << r.stderr_text;
  for (const auto& line : r.lines) EXPECT_EQ(line.rfind(R"({"ok":)", 0), 0u) << line;

  const auto list = load_connections(home / "dev.tabulo.app" / "connections.json");
  std::set<std::string> found;
  for (const auto& c : list) found.insert(c.id);
  // The size rules out duplicates, which the set would hide; the set comparison rules out lost or
  // foreign ids.
  EXPECT_EQ(list.size(), 50u);
  EXPECT_EQ(found, ids);
  for (int i = 0; i < 50; ++i) {
    const std::string id = run + "-" + std::to_string(i);
    EXPECT_EQ(keychain_get(id), "d" + std::to_string(i));
    EXPECT_EQ(keychain_get(id + ":ssh"), "s" + std::to_string(i));
    keychain_delete(id);
    keychain_delete(id + ":ssh");
  }
}

}  // namespace
}  // namespace tabulo
