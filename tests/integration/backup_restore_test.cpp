// Backups and restores through the real client tools against both real servers: a database is backed up, restored
// into a fresh one and compared table by table, with a login whose password holds every character the password
// files escape and database names holding a quote and a backslash; also through the SSH tunnel, with a wrong
// password, into a database that already holds the objects, and with a hand-made dump that tries a shell escape.
// A backup that fails (a missing database, a wrong password, a full disk) leaves an earlier file as it was.

#include <unistd.h>

#include <filesystem>
#include <set>

#include "files/tool_run.h"
#include "query_fixture.h"
#include "support/db_env.h"
#include "support/temp_dir.h"

namespace tabulo::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kPassword = R"(p\a"ss#w:o rd' x)";

class BackupRestoreTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    files = fs::canonical(files_tmp.path());
    suffix = std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}() % 100000);
    role = "bk_role_" + suffix;
    admin = connect(true);
    if (pg()) {
      exec(admin, "CREATE ROLE " + qi(role) + " LOGIN PASSWORD " + lit(kPassword));
    } else {
      exec(admin, "CREATE USER '" + role + "'@'%' IDENTIFIED BY " + my_string(kPassword));
      exec(admin, "GRANT ALL PRIVILEGES ON *.* TO '" + role + "'@'%'");
    }
    role_made = true;
  }

  void TearDown() override {
    for (const auto& s : role_sessions) call(app, "disconnect", args(s));
    for (const auto& db : databases) {
      call(app, "execute", args(admin, pg() ? "DROP DATABASE IF EXISTS " + qi(db) + " WITH (FORCE)"
                                            : "DROP DATABASE IF EXISTS " + qi(db)));
    }
    if (role_made) {
      call(app, "execute", args(admin, pg() ? "DROP ROLE IF EXISTS " + qi(role) : "DROP USER IF EXISTS '" + role + "'@'%'"));
    }
    QueryTest::TearDown();
  }

  // A plain MySQL string literal (account statements take no character-set introducer).
  static std::string my_string(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    return out + "'";
  }

  ConnectionConfig role_profile(const std::string& database = "") const {
    ConnectionConfig c = pg() ? pg_profile(SslMode::Prefer) : my_profile(SslMode::Prefer);
    c.user = role;
    c.database = database;
    c.password_mode = PasswordMode::Ask;
    return c;
  }

  std::string new_database(const std::string& stem) {
    const std::string name = stem + "'\\_" + suffix;
    exec(admin, pg() ? "CREATE DATABASE " + qi(name) + " OWNER " + qi(role)
                     : "CREATE DATABASE " + qi(name) + " CHARACTER SET utf8mb4");
    databases.push_back(name);
    return name;
  }

  std::string session_on(const std::string& database) {
    Json a{{"config", connection_config_json(role_profile(database))}, {"password", kPassword}};
    Reply r = call(app, "connect", a);
    EXPECT_TRUE(r.ok) << error_of(r);
    if (!r.ok) return "";
    std::string id = Json::parse(r.json).at("id").get<std::string>();
    role_sessions.push_back(id);
    return id;
  }

  void fill(const std::string& database) {
    const std::string s = session_on(database);
    if (pg()) {
      exec(s, "CREATE TABLE items (id int PRIMARY KEY, name text NOT NULL, price numeric(10,2), note text)");
      exec(s, "INSERT INTO items SELECT g, 'item ' || g || E' \\'q\\' \\\\ é', g * 1.25, "
              "CASE WHEN g % 7 = 0 THEN NULL ELSE E'line\\nbreak ' || g END FROM generate_series(1, 3000) g");
      exec(s, "CREATE TABLE tags (id serial PRIMARY KEY, item_id int REFERENCES items(id), tag varchar(20))");
      exec(s, "INSERT INTO tags (item_id, tag) SELECT g, 'tag' || (g % 13) FROM generate_series(1, 3000, 3) g");
      exec(s, "CREATE VIEW cheap AS SELECT id, name FROM items WHERE price < 100");
      exec(s, "CREATE FUNCTION twice(x int) RETURNS int LANGUAGE sql AS 'SELECT x * 2'");
    } else {
      exec(s, "CREATE TABLE items (id int PRIMARY KEY, name varchar(100) NOT NULL, price decimal(10,2), note text)");
      exec(s, "INSERT INTO items SELECT seq, CONCAT('item ', seq, ' ''q'' \\\\ é'), seq * 1.25, "
              "IF(seq % 7 = 0, NULL, CONCAT('line\\nbreak ', seq)) FROM seq_1_to_3000");
      exec(s, "CREATE TABLE tags (id int AUTO_INCREMENT PRIMARY KEY, item_id int, tag varchar(20), "
              "FOREIGN KEY (item_id) REFERENCES items(id))");
      exec(s, "INSERT INTO tags (item_id, tag) SELECT seq, CONCAT('tag', seq % 13) FROM seq_1_to_3000_step_3");
      exec(s, "CREATE VIEW cheap AS SELECT id, name FROM items WHERE price < 100");
      exec(s, "CREATE PROCEDURE twice(IN x int) SELECT x * 2");
    }
  }

  // Row count and a checksum of every table, and the names and kinds of every schema object.
  std::vector<std::string> fingerprint(const std::string& database) {
    const std::string s = session_on(database);
    std::vector<std::string> out;
    const std::pair<const char*, const char*> tables[] = {
        {"items", "id, name, price, IFNULL(note, '<null>')"}, {"tags", "id, item_id, tag"}};
    for (const auto& [table, columns] : tables) {
      const std::string t(table);
      out.push_back(t + " " +
                    scalar(s, pg() ? "SELECT count(*) || ':' || md5(string_agg(t::text, '|' ORDER BY t::text)) FROM " +
                                         t + " t"
                                   : "SET SESSION group_concat_max_len = 100000000; SELECT CONCAT(COUNT(*), ':', "
                                     "MD5(GROUP_CONCAT(CONCAT_WS(',', " + std::string(columns) +
                                         ") ORDER BY id SEPARATOR '|'))) FROM " + t));
    }
    const std::string objects =
        pg() ? "SELECT table_name || ' ' || table_type FROM information_schema.tables WHERE table_schema = 'public' "
               "UNION ALL SELECT routine_name || ' ' || routine_type FROM information_schema.routines "
               "WHERE routine_schema = 'public' ORDER BY 1"
             : "SELECT CONCAT(table_name, ' ', table_type) FROM information_schema.tables WHERE table_schema = "
               "DATABASE() UNION ALL SELECT CONCAT(routine_name, ' ', routine_type) FROM information_schema.routines "
               "WHERE routine_schema = DATABASE() ORDER BY 1";
    for (const auto& row : rows(s, objects)) out.push_back(row[0].get<std::string>());
    return out;
  }

  // The user picks `name` in the save or open dialog.
  std::string pick(const std::string& name, const std::string& mode = "save") {
    const std::string path = (files / name).string();
    shell.queue_pick_answer(std::optional<std::string>(path));
    Reply r = call(app, "pick_path", {{"mode", mode}, {"extensions", Json::array()}});
    EXPECT_TRUE(r.ok) << error_of(r);
    return path;
  }

  Json tool_args(const std::string& database, const std::string& path, std::optional<std::string> password,
                 std::optional<bool> custom_format, const ConnectionConfig& profile) const {
    Json a{{"config", connection_config_json(profile)},
           {"password", password ? Json(*password) : Json(nullptr)},
           {"database", database},
           {"path", path},
           {"toolsDir", nullptr}};
    if (profile.ssh && profile.ssh->password) a["config"]["ssh"]["password"] = *profile.ssh->password;
    if (custom_format) a["customFormat"] = *custom_format;
    return a;
  }

  Reply backup(const std::string& db, const std::string& path, bool custom = false,
               std::optional<std::string> password = kPassword, std::optional<ConnectionConfig> profile = {}) {
    return call(app, "backup_database", tool_args(db, path, password, custom, profile.value_or(role_profile())));
  }
  Reply restore(const std::string& db, const std::string& path, std::optional<std::string> password = kPassword,
                std::optional<ConnectionConfig> profile = {}) {
    return call(app, "restore_database", tool_args(db, path, password, std::nullopt, profile.value_or(role_profile())));
  }

  void round_trip(const std::string& file, bool custom, std::optional<ConnectionConfig> profile = {}) {
    const std::string src = new_database("bk_src");
    fill(src);
    const std::string path = pick(file);
    Reply b = backup(src, path, custom, kPassword, profile);
    ASSERT_TRUE(b.ok) << error_of(b);
    ASSERT_GT(fs::file_size(path), 0u);
    const std::string dst = new_database("bk_dst");
    Reply r = restore(dst, path, kPassword, profile);
    ASSERT_TRUE(r.ok) << error_of(r);
    const auto before = fingerprint(src);
    EXPECT_EQ(fingerprint(dst), before);
    EXPECT_EQ(before.size(), 6u);  // two checksums, two tables, the view and the routine
    EXPECT_NE(before[0].find(" 3000:"), std::string::npos) << before[0];
    EXPECT_NE(before[1].find(" 1000:"), std::string::npos) << before[1];

    if (pg()) {
      // Restoring again into the database that now holds every object stops with the tool's error.
      Reply again = restore(dst, path, kPassword, profile);
      EXPECT_FALSE(again.ok);
      EXPECT_NE(error_of(again).find("already exists"), std::string::npos) << error_of(again);
    }
  }

  TempDir files_tmp;
  fs::path files;
  std::string suffix, role, admin;
  bool role_made = false;
  std::vector<std::string> databases, role_sessions;
};

TEST_P(BackupRestoreTest, PlainDumpRoundTrip) { round_trip("backup.sql", false); }

// PostgreSQL's custom archive format, restored by pg_restore.
class PostgresBackupTest : public BackupRestoreTest {};
TEST_P(PostgresBackupTest, CustomFormatRoundTrip) { round_trip("backup.dump", true); }

TEST_P(BackupRestoreTest, ThroughTheSshTunnel) {
  TABULO_REQUIRE_ENV("OpenSSH", {"TABULO_TEST_SSH_PORT", "TABULO_TEST_SSH_USER", "TABULO_TEST_SSH_KEY"});
  ConnectionConfig p = role_profile();
  SshConfig ssh;
  ssh.enabled = true;
  ssh.host = *env("TABULO_TEST_SSH_HOST");
  ssh.port = static_cast<std::uint16_t>(std::stoi(*env("TABULO_TEST_SSH_PORT")));
  ssh.user = *env("TABULO_TEST_SSH_USER");
  ssh.key_path = *env("TABULO_TEST_SSH_KEY");
  ssh.host_key = env("TABULO_TEST_SSH_HOST_FINGERPRINT");
  p.ssh = ssh;
  p.host = "127.0.0.1";
  round_trip(pg() ? "tunnel.dump" : "tunnel.sql", pg(), p);
}

TEST_P(BackupRestoreTest, WrongPasswordReportsTheToolsError) {
  const std::string src = new_database("bk_pw");
  const std::string path = pick("wrong.sql");
  // Its own wrong password per server: both variants may run at once, each looking for its own file.
  const std::string wrong = std::string("not the password ") + (pg() ? "pg" : "my");
  Reply b = backup(src, path, false, wrong);
  ASSERT_FALSE(b.ok);
  const std::string message = error_of(b);
  EXPECT_NE(message.find(pg() ? "password authentication failed" : "Access denied"), std::string::npos) << message;
  // No password file is left in the temporary folder.
  for (const auto& entry : fs::directory_iterator(temp_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tabulo-", 0) == 0 && name.size() == 39) {
      EXPECT_EQ(test::read_file(entry.path()).find(wrong), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
}

// The files in `folder`, by name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Over an earlier backup, a run that fails replaces nothing and leaves nothing beside it: the tool writes a new
// file, which takes the earlier one's place only when the tool succeeded.
TEST_P(BackupRestoreTest, AFailedBackupLeavesTheEarlierFileAsItWas) {
  const std::string src = new_database("bk_keep");
  fill(src);
  for (const bool custom : pg() ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    const std::string name = custom ? "keep.dump" : "keep.sql";
    const std::string path = pick(name);
    write_file(path, "the earlier backup\n");
    struct Case {
      const char* what;
      std::string database;
      std::string password;
      const char* error;
    };
    const Case cases[] = {
        {"a missing database", "bk_missing_" + suffix, kPassword, pg() ? "does not exist" : "Unknown database"},
        {"a wrong password", src, std::string("not the password ") + (pg() ? "pg" : "my"),
         pg() ? "password authentication failed" : "Access denied"},
    };
    for (const auto& c : cases) {
      Reply b = backup(c.database, path, custom, c.password);
      ASSERT_FALSE(b.ok) << c.what;
      EXPECT_NE(error_of(b).find(c.error), std::string::npos) << c.what << ": " << error_of(b);
      EXPECT_EQ(read_file(path), "the earlier backup\n") << c.what << (custom ? ", custom format" : "");
      EXPECT_EQ(names_in(files), std::set<std::string>{name}) << c.what;
    }
    // A whole backup then replaces it, readable by its owner only.
    Reply b = backup(src, path, custom);
    ASSERT_TRUE(b.ok) << error_of(b);
    EXPECT_GT(fs::file_size(path), 1000u);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names_in(files), std::set<std::string>{name});
    fs::remove(path);
  }
}

// A small tmpfs stands in for a full disk. Mounting one needs root (and a system that lets root mount).
TEST_P(BackupRestoreTest, AFullDiskLeavesTheEarlierFileAsItWas) {
  const SmallDisk small(64 * 1024);
  if (!small.mounted()) GTEST_SKIP() << "SKIPPED LOUDLY: no full disk to test with: " << small.why();
  const fs::path disk = fs::canonical(small.path());

  const std::string src = new_database("bk_full");
  const std::string s = session_on(src);
  // Rows that do not compress, so that the custom archive outgrows the disk as well.
  exec(s, pg() ? "CREATE TABLE noise AS SELECT g AS id, md5(g::text) || md5((g * 7)::text) AS v "
                 "FROM generate_series(1, 5000) g"
               : "CREATE TABLE noise AS SELECT seq AS id, CONCAT(MD5(seq), MD5(seq * 7)) AS v FROM seq_1_to_5000");
  for (const bool custom : pg() ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    const std::string name = custom ? "full.dump" : "full.sql";
    const std::string path = (disk / name).string();
    shell.queue_pick_answer(std::optional<std::string>(path));
    Reply picked = call(app, "pick_path", {{"mode", "save"}, {"extensions", Json::array()}});
    ASSERT_TRUE(picked.ok) << error_of(picked);
    write_file(path, "the earlier backup\n");
    Reply b = backup(src, path, custom);
    ASSERT_FALSE(b.ok) << (custom ? "custom format" : "plain");
    EXPECT_NE(error_of(b).find(pg() ? "No space left on device" : "errno 28"), std::string::npos) << error_of(b);
    EXPECT_EQ(read_file(path), "the earlier backup\n") << (custom ? "custom format" : "plain");
    EXPECT_EQ(names_in(disk), std::set<std::string>{name});
    fs::remove(path);
  }
}

// The profile's own database plays no part in a backup of another one, also where a connection of our own
// checks TLS first.
TEST_P(BackupRestoreTest, TheProfilesOwnDatabaseIsNotUsed) {
  const std::string src = new_database("bk_other");
  fill(src);
  ConnectionConfig p = role_profile("bk_gone_" + suffix);
  p.ssl_mode = SslMode::Require;
  const std::string path = pick("other.sql");
  Reply b = backup(src, path, false, kPassword, p);
  ASSERT_TRUE(b.ok) << error_of(b);
  EXPECT_GT(fs::file_size(path), 1000u);
}

// psql has no switch that stops "\!" in a plain file (the restore dialog says so); MySQL's and MariaDB's clients do.
class MysqlRestoreTest : public BackupRestoreTest {};
TEST_P(MysqlRestoreTest, DumpWithAShellEscapeIsRestoredWithoutRunningIt) {
  const std::string db = new_database("bk_shell");
  const fs::path marker = files / "SHELL-RAN";
  const std::string path = pick("evil.sql", "open");
  write_file(path, "CREATE TABLE ok1 (id int);\n\\! touch " + marker.string() + "\nCREATE TABLE ok2 (id int);\n");
  Reply r = restore(db, path);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(error_of(r).find("sandbox"), std::string::npos) << error_of(r);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_P(BackupRestoreTest, RequiredTlsIsEnforcedAlsoWhereTheToolCannotBeToldTo) {
  const std::string src = new_database("bk_tls");
  fill(src);
  ConnectionConfig tls = role_profile();
  tls.ssl_mode = SslMode::Require;
  Reply ok = backup(src, pick("tls.sql"), false, kPassword, tls);
  EXPECT_TRUE(ok.ok) << error_of(ok);

  // The same server without TLS: the backup stops before anything is written.
  ConnectionConfig plain = pg() ? pg_profile(SslMode::Require, true) : my_profile(SslMode::Require, true);
  plain.user = *env(pg() ? "TABULO_TEST_PG_USER" : "TABULO_TEST_MY_USER");
  const std::string path = pick("plain.sql");
  Reply refused = backup(*env(pg() ? "TABULO_TEST_PG_DB" : "TABULO_TEST_MY_DB"), path, false,
                         env(pg() ? "TABULO_TEST_PG_PASSWORD" : "TABULO_TEST_MY_PASSWORD"), plain);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(error_of(refused).find(pg() ? "SSL" : "This profile requires TLS"), std::string::npos) << error_of(refused);
  EXPECT_TRUE(!fs::exists(path) || fs::file_size(path) == 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, BackupRestoreTest, ::testing::Values(Driver::Postgres, Driver::Mysql),
                         driver_label);
INSTANTIATE_TEST_SUITE_P(Servers, PostgresBackupTest, ::testing::Values(Driver::Postgres), driver_label);
INSTANTIATE_TEST_SUITE_P(Servers, MysqlRestoreTest, ::testing::Values(Driver::Mysql), driver_label);

}  // namespace
}  // namespace tabulo::test
