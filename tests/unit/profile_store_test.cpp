#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "profiles/memory_secret_backend.h"
#include "profiles/profile_store.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr const char* kCurrent = "dev.tabulo.app";

ConnectionConfig profile(std::string id, std::string name, std::string group = {}) {
  ConnectionConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.host = "db";
  c.port = 5432;
  c.group = std::move(group);
  return c;
}

std::vector<std::string> ids(const std::vector<ConnectionConfig>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  void save_all(const std::vector<ConnectionConfig>& list) { ASSERT_TRUE(write_connections(file, list).ok()); }
  std::optional<std::string> secret(const std::string& account) { return store->peek(kCurrent, account); }

  test::TempDir dir;
  fs::path file = connections_path(dir / "cfg");
  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scope{store};
};

TEST_F(ProfileStoreTest, PathIsInTheCreatedFolder) {
  EXPECT_EQ(file, dir / "cfg" / "connections.json");
  EXPECT_TRUE(fs::is_directory(dir / "cfg"));
  EXPECT_TRUE(load_connections(file).empty());
  EXPECT_EQ(find_connection(file, ""), std::nullopt);
}

TEST_F(ProfileStoreTest, SaveAssignsIdsAppendsAndReplacesInPlace) {
  auto first = upsert_connection(file, profile("", "one"), std::nullopt);
  auto second = upsert_connection(file, profile("", "one"), std::nullopt);
  ASSERT_TRUE(first.ok() && second.ok());
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first->id, uuid)) << first->id;
  EXPECT_NE(first->id, second->id);

  ASSERT_TRUE(upsert_connection(file, profile("chosen-id", "three"), std::nullopt).ok());
  ConnectionConfig renamed = first.value();
  renamed.name = "renamed";
  auto again = upsert_connection(file, renamed, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, first->id);

  const auto list = load_connections(file);
  EXPECT_EQ(ids(list), (std::vector<std::string>{first->id, second->id, "chosen-id"}));
  EXPECT_EQ(list[0].name, "renamed");
  EXPECT_EQ(find_connection(file, "chosen-id")->name, "three");
}

TEST_F(ProfileStoreTest, SecretsMoveToTheStoreAndNeverIntoTheFile) {
  ConnectionConfig c = profile("p", "with ssh");
  c.ssh = SshConfig{true, "bastion", 22, "me", std::nullopt, std::string("ssh-Secret-1"), std::nullopt};
  auto saved = upsert_connection(file, c, std::string("db-Secret-2"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->ssh->password, std::nullopt);
  EXPECT_EQ(secret("p:ssh"), "ssh-Secret-1");
  EXPECT_EQ(secret("p"), "db-Secret-2");
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;

  // A null SSH password and no database password keep what is stored.
  c.ssh->password.reset();
  ASSERT_TRUE(upsert_connection(file, c, std::nullopt).ok());
  EXPECT_EQ(secret("p:ssh"), "ssh-Secret-1");
  EXPECT_EQ(secret("p"), "db-Secret-2");

  // Empty ones delete.
  c.ssh->password = "";
  ASSERT_TRUE(upsert_connection(file, c, std::string()).ok());
  EXPECT_EQ(secret("p:ssh"), std::nullopt);
  EXPECT_EQ(secret("p"), std::nullopt);
}

TEST_F(ProfileStoreTest, AskModeNeverKeepsADatabasePassword) {
  store->put(kCurrent, "p", "old");
  ConnectionConfig c = profile("p", "ask");
  c.password_mode = PasswordMode::Ask;
  ASSERT_TRUE(upsert_connection(file, c, std::string("typed")).ok());
  EXPECT_EQ(secret("p"), std::nullopt);
}

TEST_F(ProfileStoreTest, SaveFailuresStopAtTheFailingStep) {
  ConnectionConfig c = profile("p", "x");
  c.ssh = SshConfig{};
  c.ssh->password = "s";

  // Storing the SSH password fails: nothing else happens.
  store->fail_writes("locked");
  auto r = upsert_connection(file, c, std::string("db"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not save password to keychain: locked");
  EXPECT_FALSE(fs::exists(file));

  // Storing the database password fails: the profile is saved anyway, the error is reported.
  c.ssh->password.reset();
  r = upsert_connection(file, c, std::string("db"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "could not save password to keychain: locked");
  EXPECT_EQ(ids(load_connections(file)), std::vector<std::string>{"p"});

  // Writing the file fails (its folder is a regular file): the SSH secret stays stored, the database password
  // is not touched, and the error is the operating system's text.
  auto ok_store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend inner(ok_store);
  write_file(dir / "blocker", "");
  c.ssh->password = "s";
  r = upsert_connection(dir / "blocker" / "connections.json", c, std::string("db"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory");
  EXPECT_EQ(ok_store->peek(kCurrent, "p:ssh"), "s");
  EXPECT_EQ(ok_store->peek(kCurrent, "p"), std::nullopt);
}

TEST_F(ProfileStoreTest, RemoveDropsEveryCopyAndBothSecrets) {
  save_all({profile("a", "1"), profile("b", "2"), profile("a", "3"), profile("c", "4")});
  store->put(kCurrent, "a", "pw");
  store->put(kCurrent, "a:ssh", "sshpw");
  store->put(kCurrent, "b", "other");
  ASSERT_TRUE(remove_connection(file, "a").ok());
  EXPECT_EQ(ids(load_connections(file)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(secret("a"), std::nullopt);
  EXPECT_EQ(secret("a:ssh"), std::nullopt);
  EXPECT_EQ(secret("b"), "other");

  // An id that no profile has: the file is rewritten as it was and the accounts are still cleared.
  store->put(kCurrent, "zz", "stray");
  ASSERT_TRUE(remove_connection(file, "zz").ok());
  EXPECT_EQ(ids(load_connections(file)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(secret("zz"), std::nullopt);

  // A failed write keeps the credentials.
  write_file(dir / "blocker", "");
  auto st = remove_connection(dir / "blocker" / "connections.json", "b");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(secret("b"), "other");
}

TEST_F(ProfileStoreTest, DuplicateIdsAreActedOnByTheFirst) {
  ConnectionConfig first = profile("d", "first");
  ConnectionConfig second = profile("d", "second");
  second.ssh = SshConfig{true, "h", 22, "", std::nullopt, std::nullopt, std::nullopt};
  save_all({first, second});
  EXPECT_EQ(find_connection(file, "d")->name, "first");
  // The first has no SSH settings, so nothing is pinned, although the second would match.
  pin_ssh_host_key(file, "d", "h", 22, "SHA256:k");
  EXPECT_EQ(load_connections(file)[1].ssh->host_key, std::nullopt);
  ConnectionConfig replacement = profile("d", "replaced");
  ASSERT_TRUE(upsert_connection(file, replacement, std::nullopt).ok());
  const auto list = load_connections(file);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "replaced");
  EXPECT_EQ(list[1].name, "second");
}

TEST_F(ProfileStoreTest, RenameGroupMatchesExactlyAndMayUngroup) {
  save_all({profile("1", "a", "Team"), profile("2", "b", ""), profile("3", "c", "team"), profile("4", "d", "Team")});
  ASSERT_TRUE(rename_group_entries(file, "Team", "Équipe").ok());
  auto groups = [&] {
    std::vector<std::string> out;
    for (const auto& c : load_connections(file)) out.push_back(c.group);
    return out;
  };
  EXPECT_EQ(groups(), (std::vector<std::string>{"Équipe", "", "team", "Équipe"}));
  ASSERT_TRUE(rename_group_entries(file, "", "Misc").ok());
  EXPECT_EQ(groups(), (std::vector<std::string>{"Équipe", "Misc", "team", "Équipe"}));
  ASSERT_TRUE(rename_group_entries(file, "Équipe", "").ok());
  EXPECT_EQ(groups(), (std::vector<std::string>{"", "Misc", "team", ""}));
}

TEST_F(ProfileStoreTest, PinsOnlyAnUnpinnedKeyOfTheEndpointItWasSeenOn) {
  struct Case {
    const char* what;
    std::optional<SshConfig> ssh;
    std::string id;
    std::string host;
    std::uint16_t port;
    std::optional<std::string> expected;
  };
  const SshConfig unpinned{false, "bastion", 22, "u", std::nullopt, std::nullopt, std::nullopt};
  SshConfig empty_key = unpinned;
  empty_key.host_key = "";
  SshConfig pinned = unpinned;
  pinned.host_key = "SHA256:old";
  const Case cases[] = {
      {"no key yet, SSH disabled", unpinned, "p", "bastion", 22, "SHA256:new"},
      {"empty key", empty_key, "p", "bastion", 22, "SHA256:new"},
      {"pinned key is never replaced", pinned, "p", "bastion", 22, "SHA256:old"},
      {"other SSH host", unpinned, "p", "elsewhere", 22, std::nullopt},
      {"other SSH port", unpinned, "p", "bastion", 2222, std::nullopt},
      {"id not saved", unpinned, "q", "bastion", 22, std::nullopt},
  };
  for (const auto& c : cases) {
    ConnectionConfig saved = profile("p", "x");
    saved.ssh = c.ssh;
    save_all({saved});
    pin_ssh_host_key(file, c.id, c.host, c.port, "SHA256:new");
    auto after = find_connection(file, "p");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->ssh->host_key, c.expected) << c.what;
  }

  ConnectionConfig no_ssh = profile("p", "x");
  save_all({no_ssh});
  const std::string before = read_file(file);
  pin_ssh_host_key(file, "p", "bastion", 22, "SHA256:new");
  EXPECT_EQ(read_file(file), before);
}

TEST_F(ProfileStoreTest, EveryWriteDropsKeysTheRecordDoesNotKnow) {
  write_file(file, R"([{"id":"a","name":"n","driver":"postgres","host":"h","port":1,"extra":{"x":1},)"
                   R"("ssh":{"enabled":true,"host":"s","unknownSsh":2}}])");
  pin_ssh_host_key(file, "a", "s", 0, "SHA256:k");
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("unknownSsh"), std::string::npos);
  EXPECT_EQ(text, connections_file_text(load_connections(file)));
  EXPECT_EQ(load_connections(file)[0].ssh->host_key, "SHA256:k");
}

TEST_F(ProfileStoreTest, AnUnreadableFileIsKeptAsideBeforeAnyWrite) {
  const std::string bad_files[] = {
      "this is not json",
      R"([{"id":"a","name":"n","name":"twice","driver":"postgres","host":"h","port":1}])",
      R"([{"id":"a","name":"n","driver":"postgres","host":"h","port":1},{"id":"b"}])",
  };
  using Op = std::function<void(const fs::path&)>;
  const std::pair<const char*, Op> ops[] = {
      {"save", [](const fs::path& f) { ASSERT_TRUE(upsert_connection(f, profile("new", "n"), std::nullopt).ok()); }},
      {"remove", [](const fs::path& f) { ASSERT_TRUE(remove_connection(f, "a").ok()); }},
      {"rename", [](const fs::path& f) { ASSERT_TRUE(rename_group_entries(f, "", "g").ok()); }},
  };
  for (const auto& bad : bad_files) {
    for (const auto& [what, op] : ops) {
      test::TempDir d;
      const fs::path f = d / "connections.json";
      write_file(f, bad);
      EXPECT_TRUE(load_connections(f).empty()) << what;
      EXPECT_EQ(find_connection(f, "a"), std::nullopt) << what;
      op(f);
      auto kept = files_starting(d.path(), "connections.json.unreadable-");
      ASSERT_EQ(kept.size(), 1u) << what;
      EXPECT_EQ(read_file(kept[0]), bad) << what;
      EXPECT_TRUE(read_connections_text(read_file(f)).ok()) << what;
    }
  }

  // Two set-asides within the same second get different names.
  test::TempDir d;
  const fs::path f = d / "connections.json";
  write_file(f, "bad one");
  ASSERT_TRUE(rename_group_entries(f, "", "g").ok());
  write_file(f, "bad two");
  ASSERT_TRUE(rename_group_entries(f, "", "g").ok());
  std::set<std::string> contents;
  for (const auto& p : files_starting(d.path(), "connections.json.unreadable-")) contents.insert(read_file(p));
  EXPECT_EQ(contents, (std::set<std::string>{"bad one", "bad two"}));

  // A pin finds no profile in an unreadable file and leaves it alone.
  write_file(f, "still bad");
  pin_ssh_host_key(f, "a", "h", 22, "SHA256:k");
  EXPECT_EQ(read_file(f), "still bad");
}

TEST_F(ProfileStoreTest, ACrashBetweenTemporaryWriteAndRenameLeavesThePreviousFile) {
  save_all({profile("a", "before")});
  const std::string before = read_file(file);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    set_atomic_write_hook([](const fs::path&) { _exit(0); });
    (void)upsert_connection(file, profile("b", "lost"), std::nullopt);
    _exit(3);  // not reached: the hook ends the process first
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(read_file(file), before);
  auto leftovers = files_starting(file.parent_path(), ".connections.json.");
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_NE(read_file(leftovers[0]).find("lost"), std::string::npos);

  // The leftover neither disturbs reading nor the next save.
  EXPECT_EQ(ids(load_connections(file)), std::vector<std::string>{"a"});
  ASSERT_TRUE(upsert_connection(file, profile("c", "after"), std::nullopt).ok());
  EXPECT_EQ(ids(load_connections(file)), (std::vector<std::string>{"a", "c"}));
}

TEST_F(ProfileStoreTest, WritesKeepTheModeAndFollowASymlink) {
  save_all({});
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  save_all({profile("a", "x")});
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  test::TempDir elsewhere;
  const fs::path real = elsewhere / "real.json";
  write_file(real, "[]");
  const fs::path link = dir / "linked.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(upsert_connection(link, profile("s", "through link"), std::nullopt).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ids(load_connections(real)), std::vector<std::string>{"s"});
}

TEST_F(ProfileStoreTest, ConcurrentChangesAllSurvive) {
  save_all({profile("g", "grouped", "old")});
  constexpr int kThreads = 16;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)upsert_connection(file, profile("t" + std::to_string(t) + "-" + std::to_string(i), "x"), std::nullopt);
      }
    });
  }
  threads.emplace_back([&] { (void)rename_group_entries(file, "old", "new"); });
  for (auto& th : threads) th.join();
  const auto list = load_connections(file);
  EXPECT_EQ(list.size(), 1u + kThreads * kEach);
  EXPECT_EQ(find_connection(file, "g")->group, "new");
}

}  // namespace
}  // namespace tabulo
