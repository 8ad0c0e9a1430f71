/*
 * Checks how a profile sent by the page is completed from the connections file and the secret
 * store. The saved record is found by id, and stored passwords are added while driver, host, port,
 * user and SSH settings agree with it. The SSH host key follows a narrower rule: it depends on the
 * SSH host and port alone. An in-memory store counts its reads, so a needless lookup fails a test
 * as well as a wrong value.
 */
#include <gtest/gtest.h>

#include <functional>

#include "profiles/memory_secret_backend.h"
#include "profiles/profile_store.h"
#include "profiles/resolve_secrets.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

// Secrets are filed under this service name, with the profile id as the account for the database
// password and the id plus ":ssh" for the SSH one.
constexpr const char* kCurrent = "dev.tabulo.app";

ConnectionConfig saved_profile() {
  ConnectionConfig c;
  c.id = "p";
  c.name = "saved";
  c.host = "db";
  c.port = 5432;
  c.user = "app";
  c.database = "main";
  c.ssh = SshConfig{true, "bastion", 22, "tunnel", std::nullopt, std::nullopt, std::string("SHA256:saved")};
  return c;
}

TEST(SshSettings, IdentityOfEnabledSettingsOnly) {
  EXPECT_EQ(ssh_settings(std::nullopt), std::nullopt);
  SshConfig ssh{false, "h", 22, "u", std::string("k"), std::nullopt, std::nullopt};
  // Disabled settings give the same result as having none, whatever the other fields hold.
  EXPECT_EQ(ssh_settings(ssh), std::nullopt);
  ssh.enabled = true;
  // SshIdentity lists host, user, port and key file, an order different from SshConfig, where the
  // port comes before the user.
  EXPECT_EQ(ssh_settings(ssh), (SshIdentity{"h", "u", 22, std::string("k")}));
  ssh.key_path = "";
  EXPECT_EQ(ssh_settings(ssh), (SshIdentity{"h", "u", 22, std::nullopt}));
}

TEST(ResolveSecrets, CompletesFromTheSavedProfileWhileItNamesTheSameServer) {
  struct Case {
    const char* what;
    std::function<void(ConnectionConfig&)> edit;
    std::optional<std::string> typed;
    std::optional<std::string> host_key;      // expected in the result
    std::optional<std::string> ssh_password;  // expected in the result
    std::optional<std::string> password;      // expected in the result
    // Counts the lookups expected: 2 when both passwords are fetched, 1 when one was typed, sent
    // or is asked for, 0 once the identity differs.
    int store_reads;
  };
  auto none = [](ConnectionConfig&) {};
  // Each edit changes the sent profile in one respect, apart from the row that alters several
  // fields outside the identity. An edited database host withholds both passwords yet keeps the
  // SSH host key, since the SSH server is still the same.
  const Case cases[] = {
      {"unchanged", none, std::nullopt, "SHA256:saved", "ssh-pw", "db-pw", 2},
      {"typed password wins", none, "typed", "SHA256:saved", "ssh-pw", "typed", 1},
      {"typed empty password wins", none, "", "SHA256:saved", "ssh-pw", "", 1},
      {"fields outside the identity may change",
       [](ConnectionConfig& c) {
         c.database = "other";
         c.name = "renamed";
         c.ssl_mode = SslMode::Require;
         c.bootstrap = "SET x = 1";
       },
       std::nullopt, "SHA256:saved", "ssh-pw", "db-pw", 2},
      {"page's host key is ignored", [](ConnectionConfig& c) { c.ssh->host_key = "SHA256:page"; }, std::nullopt,
       "SHA256:saved", "ssh-pw", "db-pw", 2},
      {"null and empty key path are the same", [](ConnectionConfig& c) { c.ssh->key_path = ""; }, std::nullopt,
       "SHA256:saved", "ssh-pw", "db-pw", 2},
      {"host edited", [](ConnectionConfig& c) { c.host = "db2"; }, std::nullopt, "SHA256:saved", std::nullopt,
       std::nullopt, 0},
      {"port edited", [](ConnectionConfig& c) { c.port = 5433; }, std::nullopt, "SHA256:saved", std::nullopt,
       std::nullopt, 0},
      {"user edited", [](ConnectionConfig& c) { c.user = "root"; }, std::nullopt, "SHA256:saved", std::nullopt,
       std::nullopt, 0},
      {"driver edited", [](ConnectionConfig& c) { c.driver = Driver::Mysql; }, std::nullopt, "SHA256:saved",
       std::nullopt, std::nullopt, 0},
      {"typed password without identity", [](ConnectionConfig& c) { c.host = "db2"; }, "typed", "SHA256:saved",
       std::nullopt, "typed", 0},
      {"SSH user edited keeps the key", [](ConnectionConfig& c) { c.ssh->user = "other"; }, std::nullopt,
       "SHA256:saved", std::nullopt, std::nullopt, 0},
      {"SSH key file edited keeps the key", [](ConnectionConfig& c) { c.ssh->key_path = "/k"; }, std::nullopt,
       "SHA256:saved", std::nullopt, std::nullopt, 0},
      {"SSH host edited drops the key", [](ConnectionConfig& c) { c.ssh->host = "bastion2"; }, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, 0},
      {"SSH port edited drops the key", [](ConnectionConfig& c) { c.ssh->port = 2222; }, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, 0},
      {"SSH disabled in the page", [](ConnectionConfig& c) { c.ssh->enabled = false; }, std::nullopt,
       "SHA256:saved", std::nullopt, std::nullopt, 0},
      {"ask mode never gets a stored password", [](ConnectionConfig& c) { c.password_mode = PasswordMode::Ask; },
       std::nullopt, "SHA256:saved", "ssh-pw", std::nullopt, 1},
      {"a sent SSH password stays", [](ConnectionConfig& c) { c.ssh->password = ""; }, std::nullopt, "SHA256:saved",
       "", "db-pw", 1},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto file = dir / "connections.json";
    ASSERT_TRUE(write_connections(file, {saved_profile()}).ok());
    auto store = std::make_shared<MemorySecretBackend>();
    // resolve_secrets takes no store argument, so this scope has to stay alive across the call. A
    // new store for each case starts the read count at zero.
    ScopedSecretBackend scope(store);
    store->put(kCurrent, "p", "db-pw");
    store->put(kCurrent, "p:ssh", "ssh-pw");

    ConnectionConfig sent = saved_profile();
    // The key is cleared before the edit runs, so that the edit which sets a key of its own is not
    // undone.
    sent.ssh->host_key.reset();
    c.edit(sent);
    // Copied after the edit, with just two SSH fields overwritten below: everything else must come
    // back exactly as sent.
    ConnectionConfig expected = sent;
    expected.ssh->host_key = c.host_key;
    expected.ssh->password = c.ssh_password;

    ResolvedProfile r = resolve_secrets(file, sent, c.typed);
    EXPECT_EQ(r.config, expected) << c.what;
    EXPECT_EQ(r.password, c.password) << c.what;
    EXPECT_EQ(store->reads(), c.store_reads) << c.what;
  }
}

TEST(ResolveSecrets, ProfilesWithoutASavedRecordUseOnlyWhatTheyCarry) {
  test::TempDir dir;
  const auto file = dir / "connections.json";
  ASSERT_TRUE(write_connections(file, {saved_profile()}).ok());
  auto store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scope(store);
  store->put(kCurrent, "p", "db-pw");
  // A secret under the empty account name, which a profile without an id must not pick up.
  store->put(kCurrent, "", "stray");

  for (const char* id : {"", "not-saved"}) {
    ConnectionConfig sent = saved_profile();
    sent.id = id;
    sent.ssh->host_key = "SHA256:page";
    ResolvedProfile r = resolve_secrets(file, sent, std::string("typed"));
    // With no saved record to compare, the host key that was sent stays as it is.
    EXPECT_EQ(r.config, sent) << id;
    EXPECT_EQ(r.password, "typed") << id;
    r = resolve_secrets(file, sent, std::nullopt);
    EXPECT_EQ(r.password, std::nullopt) << id;
  }
  EXPECT_EQ(store->reads(), 0);

  // A saved profile without SSH settings: the sent ones keep no key.
  ConnectionConfig plain = saved_profile();
  // This overwrites the file with a record lacking SSH settings, so there is no saved key for the
  // sent ones to take.
  plain.ssh.reset();
  ASSERT_TRUE(write_connections(file, {plain}).ok());
  ConnectionConfig sent = saved_profile();
  sent.ssh->host_key = "SHA256:page";
  sent.ssh->enabled = false;
  ResolvedProfile r = resolve_secrets(file, sent, std::nullopt);
  EXPECT_EQ(r.config.ssh->host_key, std::nullopt);
  // Disabled SSH on both sides is the same identity.
  EXPECT_EQ(r.password, "db-pw");

  // An unreadable file counts as no saved profile.
  test::write_file(file, "{broken");
  sent = saved_profile();
  r = resolve_secrets(file, sent, std::nullopt);
  // This key came with the sent profile, as saved_profile() sets it; nothing was read from the
  // broken file.
  EXPECT_EQ(r.config.ssh->host_key, "SHA256:saved");
  EXPECT_EQ(r.password, std::nullopt);
}

}  // namespace
}  // namespace tabulo
