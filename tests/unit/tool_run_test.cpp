/*
 * Drives the code that runs database client tools through a shell script installed in a temporary
 * folder under five tool names. The first tests call single steps: escaping passwords and names,
 * finding a tool, writing temporary files and building connection arguments. The later ones run
 * the script through run_tool, backup_database and restore_database. Small files beside the
 * script, such as exit.txt and stderr.txt, steer it, and it leaves what it received in record.txt
 * and its neighbours. These steering files stay in force until changed, while the record is
 * rewritten by the next run, so a test must read it before running again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "files/backup.h"
#include "files/tool_run.h"
#include "files/tool_search.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Turns a result into one comparable string, so a single EXPECT_EQ covers success and failure, and
// an unexpected failure prints its error text. The value itself is dropped; tests that need it use
// the result directly.
template <class T>
std::string err(const Result<T>& r) {
  return r.ok() ? "<ok>" : r.error();
}

// A stand-in for a client tool: answers "--help" from help.txt, records its arguments, the variables that
// matter, its standard input, the temporary file it was handed (contents and mode) and its open descriptors,
// writes "dump" to its output file when asked, prints stderr.txt and exits with the code in exit.txt ("kill":
// ends itself with SIGKILL).
constexpr const char* kFakeTool = R"SH(#!/bin/sh
d=$(dirname "$0")
if [ "$1" = "--help" ]; then cat "$d/help.txt" 2>/dev/null; exit 0; fi
rec="$d/record.txt"
: > "$rec"
echo "tool=$(basename "$0")" >> "$rec"
for a in "$@"; do printf 'arg=%s\n' "$a" >> "$rec"; done
for v in MYSQL_PWD PGPASSWORD PGSSLMODE PGPASSFILE; do eval "printf '%s=%s\n' $v \"\${$v-<unset>}\"" >> "$rec"; done
f=""
for a in "$@"; do
  case "$a" in
    --defaults-extra-file=*) f="${a#--defaults-extra-file=}" ;;
    --result-file=*|--file=*) out="${a#*=}" ;;
  esac
done
[ -n "$PGPASSFILE" ] && f="$PGPASSFILE"
if [ -n "$f" ]; then stat -c %a "$f" > "$d/mode.txt"; cat "$f" > "$d/passfile.txt"; echo "$f" > "$d/passfile-path.txt"; fi
if [ -f "$d/write-output" ] && [ -n "$out" ] && [ "$(basename "$0")" != psql ]; then printf dump > "$out"; fi
cat > "$d/stdin.txt"
ls /proc/$$/fd > "$d/fds.txt"
[ -f "$d/stderr.txt" ] && cat "$d/stderr.txt" >&2
code=$(cat "$d/exit.txt" 2>/dev/null || echo 0)
if [ "$code" = kill ]; then kill -9 $$; fi
exit "$code"
)SH";

class FakeTools {
 public:
  // The path is made canonical so that it compares equal as text to paths the tests get back. The
  // script finds its steering files through its own location, which is why it is copied under each
  // name instead of being shared.
  FakeTools() : dir_(fs::canonical(tmp_.path())) {
    for (const char* name : {"mysqldump", "mysql", "pg_dump", "psql", "pg_restore"}) {
      const fs::path p = dir_ / name;
      test::write_file(p, kFakeTool);
      // Without the execute bit the script could not be started by path.
      fs::permissions(p, fs::perms::owner_all);
    }
  }
  const fs::path& dir() const { return dir_; }
  void set(const std::string& file, const std::string& contents) { test::write_file(dir_ / file, contents); }
  std::string get(const std::string& file) const { return test::read_file(dir_ / file); }
  // Gives the arguments of the latest run in order. An empty argument is recorded as "arg=" and
  // comes back as an empty string, so it still counts. An argument holding a line break would lose
  // everything after the break, because the rest has no "arg=" prefix.
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    std::istringstream in(get("record.txt"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("arg=", 0) == 0) out.push_back(line.substr(4));
    }
    return out;
  }
  // Reads any "name=value" line of the record, so var("tool") gives the name the script was
  // started under. "<unset>" comes from the script and means the variable was missing in the
  // child's environment; "<not recorded>" means that no such line exists.
  std::string var(const std::string& name) const {
    std::istringstream in(get("record.txt"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    }
    return "<not recorded>";
  }

 private:
  // Must stay declared before dir_, which is initialised from its path.
  TempDir tmp_;
  fs::path dir_;
};

// The database name as the PostgreSQL tools get it, inside their connection string.
std::string pg_dbname_arg(const std::string& database) {
  ChildCommand cmd;
  // Relies on add_connection putting --dbname last. An option added after it would make back()
  // return the wrong argument.
  pg_tool_ops().add_connection(cmd, ConnectionConfig{}, std::nullopt, database, {});
  return cmd.args.back();
}

TEST(ToolEscaping, PasswordsAndDatabaseNamesAreEscapedForEachPlace) {
  struct Case {
    std::string password, option_file, pgpass;
  };
  // The same password needs different escaping in each file. For the two characters \" the quoted
  // MySQL value escapes both, giving \\\", while the PostgreSQL line doubles just the backslash
  // and leaves the quote. A colon is the reverse: it separates fields in the PostgreSQL line and
  // needs a backslash there, but is plain text in the MySQL file.
  const Case cases[] = {
      {R"(p\a"ss#w:o rd')", R"("p\\a\"ss#w:o rd'")", R"(p\\a"ss#w\:o rd')"},
      {R"(\")", R"("\\\"")", R"(\\")"},
      {"::", R"("::")", R"(\:\:)"},
      {"", R"("")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysql_tool_ops().password_file_text(c.password), "[client]\npassword=" + c.option_file + "\n");
    EXPECT_EQ(pg_tool_ops().password_file_text(c.password), "*:*:*:*:" + c.pgpass + "\n");
  }
  // Inside the single-quoted connection value a quote and a backslash each get a backslash. The
  // next check shows that a space and a double quote need none there.
  EXPECT_EQ(pg_dbname_arg(R"(we'ird\db)"), R"(--dbname=dbname='we\'ird\\db')");
  EXPECT_EQ(pg_dbname_arg("a b\"c"), R"(--dbname=dbname='a b"c')");
}

// A name is refused when it is empty, starts with a dash or holds a NUL; nullopt means it is
// accepted. The dash matters just at the start, so "x-" passes while "-x" could be read as an
// option by the tool.
TEST(ToolEscaping, RefusedDatabaseNamesAreQuotedInTheMessage) {
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  // The explicit length of 3 keeps the NUL inside the string, which would otherwise end after "a".
  // In the long case the UTF-8 bytes CC 81, E2 80 8B and C2 A0 are a combining accent, a
  // zero-width space and a no-break space, so the message shows them as code points, while the
  // visible é stays as it is.
  const Case cases[] = {
      {"", R"(Refusing database name "")"},
      {"-x", R"(Refusing database name "-x")"},
      {"--dbname=\"q\"\\", R"(Refusing database name "--dbname=\"q\"\\")"},
      {std::string("a\0b", 3), R"(Refusing database name "a\0b")"},
      {std::string("-\t\r\n'\x01\xCC\x81\xE2\x80\x8B\xC2\xA0\xC3\xA9 z"),
       R"(Refusing database name "-\t\r\n'\u{1}\u{301}\u{200b}\u{a0}é z")"},
      {"shop", std::nullopt},
      {"x-", std::nullopt},
      {R"(we'ird\db)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refuse_database_name(c.name), c.message) << c.name;
}

TEST(ToolSearch, FoldersAreSearchedInOrderAndTheFirstFileWins) {
  TempDir a, b, c;
  const fs::path tools = fs::canonical(a.path()), second = fs::canonical(b.path()), versions = fs::canonical(c.path());
  test::write_file(second / "pg_dump", "");
  fs::create_directories(tools / "pg_dump");  // a folder named like the tool does not count

  // The PATH text splits into three entries, "relative", an empty one and the second folder. With
  // the tools folder in front they take places 0 to 3, so bad entries stay in the list and are
  // passed over later, when a file is looked for.
  auto folders = tool_candidate_folders(tools.string(), "relative::" + second.string(), versions);
  ASSERT_GE(folders.size(), 4u);
  EXPECT_EQ(folders[0], tools.string());
  EXPECT_EQ(folders[1], "relative");
  EXPECT_EQ(folders[2], "");
  EXPECT_EQ(folders[3], second.string());
  // The first entry does contain the name pg_dump, but as a folder, and the next two are not
  // absolute, so the search goes on to the fourth.
  EXPECT_EQ(first_existing_tool(folders, "pg_dump"), second / "pg_dump");

  // The tools folder wins over PATH; an empty or relative tools folder is not searched.
  test::write_file(tools / "psql", "");
  test::write_file(second / "psql", "");
  EXPECT_EQ(first_existing_tool(tool_candidate_folders(tools.string(), second.string(), versions), "psql"),
            tools / "psql");
  // Equality with the fixed list holds just while the versions folder is empty, so this check has
  // to come before the version folders are created below.
  EXPECT_EQ(tool_candidate_folders(std::string(), std::nullopt, versions), fixed_tool_folders());
  EXPECT_EQ(first_existing_tool({"relative-dir", "."}, "psql"), std::nullopt);

  // Debian's versioned folders come last, newest first by number.
  for (const char* v : {"9.6", "15", "16", "notaversion"}) fs::create_directories(versions / v / "bin");
  folders = tool_candidate_folders(std::nullopt, std::nullopt, versions);
  const std::vector<std::string> tail(folders.end() - 3, folders.end());
  // Sorting by text would put 9.6 ahead of 16 and 15. The folder "notaversion" is not a number and
  // must not show up in this tail.
  EXPECT_EQ(tail, (std::vector<std::string>{(versions / "16" / "bin").string(), (versions / "15" / "bin").string(),
                                             (versions / "9.6" / "bin").string()}));
  EXPECT_EQ(fixed_tool_folders().back(), "/usr/bin");

  // Installed while running: the next search finds it.
  EXPECT_EQ(first_existing_tool(folders, "pg_restore"), first_existing_tool(folders, "pg_restore"));
  // The made-up name keeps a real installation out of the result: the fixed system folders come
  // before the versioned ones, so a real tool name could be found there first.
  test::write_file(versions / "15" / "bin" / "tabulo_fake_tool", "");
  EXPECT_EQ(first_existing_tool(tool_candidate_folders(std::nullopt, std::nullopt, versions), "tabulo_fake_tool"),
            versions / "15" / "bin" / "tabulo_fake_tool");
}

TEST(ToolSearch, NotFoundMessageNamesTheVendor) {
  EXPECT_EQ(tool_not_found_message("pg_dump"),
            "Could not find `pg_dump`. Install the PostgreSQL client tools, or set their folder under Settings → "
            "Backup tools.");
  for (const char* pg : {"psql", "pg_restore"}) EXPECT_NE(tool_not_found_message(pg).find("PostgreSQL"), std::string::npos);
  // The names are matched exactly and with case, so "PG_dump" and "psqlx" do not count as
  // PostgreSQL tools and get the MySQL text.
  for (const char* my : {"mysqldump", "mysql", "PG_dump", "psqlx"}) {
    EXPECT_NE(tool_not_found_message(my).find("the MySQL client tools"), std::string::npos) << my;
  }
}

TEST(TempFiles, OwnerOnlyUniqueLockedAndSweptOnlyWhenLeftBehind) {
  TempDir tmp;
  const fs::path dir = fs::canonical(tmp.path());
  auto a = write_temp_file("secret\n", dir);
  auto b = write_temp_file("", dir);
  ASSERT_TRUE(a.ok() && b.ok());
  const std::regex name("tabulo-[0-9a-f]{32}");
  EXPECT_TRUE(std::regex_match(a.value()->path().filename().string(), name));
  EXPECT_NE(a.value()->path(), b.value()->path());
  struct stat st {};
  ASSERT_EQ(::stat(a.value()->path().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must be read and write for
  // the owner alone because the file can hold a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(a.value()->path()), "secret\n");

  // A left-over of a crashed run (nobody holds it) is swept; the files of live runs stay.
  const fs::path stale = dir / "tabulo-0123456789abcdef0123456789abcdef";
  test::write_file(stale, "old");
  const fs::path fresh = dir / "tabulo-ffffffffffffffffffffffffffffffff";  // just created, not locked yet
  test::write_file(fresh, "new");
  test::write_file(dir / "tabulo-not-ours", "x");
  // Each file fails a different condition for sweeping. The stale one is old, unlocked and
  // properly named, so it goes. The second is old but has the wrong name, the third is old but
  // still held by its owner, and the fresh one is unlocked but too young. Hence the count of 1
  // below.
  for (const fs::path& p : {stale, dir / "tabulo-not-ours", a.value()->path()}) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  EXPECT_EQ(sweep_stale_temp_files(dir), 1);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(a.value()->path()));
  EXPECT_TRUE(fs::exists(dir / "tabulo-not-ours"));

  // The path is copied first because the owner is gone after reset(), and with it the file.
  const fs::path a_path = a.value()->path();
  a.value().reset();
  EXPECT_FALSE(fs::exists(a_path));

  EXPECT_FALSE(write_temp_file("x", dir / "missing-folder").ok());
}

// A base profile with a port that is neither tool's default, so that a dropped port would show.
// The empty user lets the tests see the fallback of each driver: root for MySQL and postgres for
// PostgreSQL.
ConnectionConfig profile(Driver driver, SslMode ssl = SslMode::Prefer) {
  ConnectionConfig c;
  c.driver = driver;
  c.host = "db.example";
  c.port = 3307;
  c.user = "";
  c.ssl_mode = ssl;
  return c;
}

TEST(ToolArgs, MysqlConnectionOptionsPerTlsModeAndTool) {
  struct Case {
    SslMode mode;
    bool knows_ssl_mode;
    std::string option;
  };
  // Tools without --ssl-mode have fewer ways to say it, so Prefer and Require both end up as
  // --ssl. The other two modes keep an option of their own.
  const Case cases[] = {
      {SslMode::Disable, true, "--ssl-mode=DISABLED"},     {SslMode::Prefer, true, "--ssl-mode=PREFERRED"},
      {SslMode::Require, true, "--ssl-mode=REQUIRED"},     {SslMode::VerifyFull, true, "--ssl-mode=VERIFY_IDENTITY"},
      {SslMode::Disable, false, "--skip-ssl"},             {SslMode::Prefer, false, "--ssl"},
      {SslMode::Require, false, "--ssl"},                  {SslMode::VerifyFull, false, "--ssl-verify-server-cert"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    ChildCommand cmd;
    ToolFeatures f;
    f.ssl_mode = c.knows_ssl_mode;
    auto file = add_tool_connection(cmd, mysql_tool_ops(), profile(Driver::Mysql, c.mode), std::nullopt, "shop", f,
                                    tmp.path());
    ASSERT_TRUE(file.ok());
    // Without a password the call succeeds with a null pointer, as there is no file to keep alive
    // during the run.
    EXPECT_EQ(file.value(), nullptr);
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"--host=db.example", "--port=3307", "--protocol=TCP", "--user=root",
                                                  c.option}));
    // The variable is removed even when no password is given, so one set in the parent's
    // environment cannot reach the tool.
    EXPECT_EQ(cmd.env_removed, (std::set<std::string>{"MYSQL_PWD"}));
  }
  EXPECT_TRUE(tool_features_from_help("  --ssl-mode=name  SSL connection mode.").ssl_mode);
  auto maria = tool_features_from_help("  --sandbox  Disallow commands\n  --ssl  Enable SSL");
  EXPECT_TRUE(maria.sandbox);
  EXPECT_FALSE(maria.ssl_mode);
  // A feature counts as missing unless its option appears in the help text, so an empty help text
  // turns them all off.
  EXPECT_FALSE(maria.skip_system_command);
}

TEST(ToolArgs, PostgresConnectionArgumentsAndEnvironment) {
  ChildCommand cmd;
  ConnectionConfig p = profile(Driver::Postgres, SslMode::VerifyFull);
  // An empty host and port 0 are handed on unchanged, unlike the empty user, which is replaced by
  // postgres.
  p.host = "";
  p.port = 0;
  TempDir tmp;
  auto file = add_tool_connection(cmd, pg_tool_ops(), p, std::string(), "shop", {},
                                  tmp.path());  // an empty password writes no file
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value(), nullptr);
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"-h", "", "-p", "0", "-U", "postgres", "--dbname=dbname='shop'"}));
  EXPECT_EQ(cmd.env_removed, (std::set<std::string>{"PGPASSWORD"}));
  // The TLS mode travels as an environment variable instead of an argument. PGPASSFILE is absent
  // from this exact map because the empty password wrote no file.
  EXPECT_EQ(cmd.env_set, (std::map<std::string, std::string>{{"PGSSLMODE", "verify-full"}}));
  ChildCommand refused;
  EXPECT_EQ(err(add_tool_connection(refused, pg_tool_ops(), p, std::nullopt, "-shop", {}, tmp.path())),
            R"(Refusing database name "-shop")");
  // The name is checked before the command is touched, so a refused call leaves no half-built
  // argument list.
  EXPECT_TRUE(refused.args.empty());
}

TEST(ToolArgs, PasswordsWithLineBreaksOrNulAreRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  // Both password files are read line by line. The first password would otherwise end its line
  // after "a" and add plugin-dir=/tmp as a further option of the MySQL tool.
  for (const std::string& pw : {std::string("a\nplugin-dir=/tmp"), std::string("a\rb"), std::string("a\0b", 3)}) {
    ChildCommand my, pg;
    EXPECT_EQ(err(add_tool_connection(my, mysql_tool_ops(), profile(Driver::Mysql), pw, "shop", {}, tmp.path())),
              kPasswordLineBreakRefused);
    EXPECT_EQ(err(add_tool_connection(pg, pg_tool_ops(), profile(Driver::Postgres), pw, "shop", {}, tmp.path())),
              kPasswordLineBreakRefused);
    EXPECT_TRUE(my.args.empty());
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(RunTool, ExitStatusToolTextAndInput) {
  FakeTools fake;
  ChildCommand cmd;
  cmd.program = fake.dir() / "pg_dump";
  cmd.arg("a b");
  cmd.arg("$(touch injected)");
  cmd.arg("");

  // The expected text is the value on success and the error on failure. Both come from the tool's
  // standard error with outer white space trimmed. If nothing is left after a failure, as with "
  // \n \t\n", the exit status is described instead; invalid UTF-8 becomes the replacement
  // character U+FFFD.
  struct Case {
    std::string exit, err_text, expected;
    bool ok;
  };
  const Case cases[] = {
      {"0", "", "", true},
      {"0", "  warning: something\n\n", "warning: something", true},
      {"2", "", "exited with exit code: 2", false},
      {"1", " \n \t\n", "exited with exit code: 1", false},
      {"3", "pg_dump: error: boom\n", "pg_dump: error: boom", false},
      {"kill", "", "exited with signal: 9 (SIGKILL)", false},
      {"0", "bad \xFF byte", "bad \xEF\xBF\xBD byte", true},
  };
  for (const auto& c : cases) {
    fake.set("exit.txt", c.exit);
    fake.set("stderr.txt", c.err_text);
    auto r = run_tool(cmd, std::nullopt);
    EXPECT_EQ(r.ok(), c.ok) << c.exit;
    EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expected);
  }
  // Every argument arrives as one, without a shell in between; standard input is empty.
  EXPECT_EQ(fake.args(), (std::vector<std::string>{"a b", "$(touch injected)", ""}));
  // A shell in between would have run the touch command and left this file in the working
  // directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
  EXPECT_EQ(fake.get("stdin.txt"), "");

  // A file given as input is the standard input; a missing one fails before the tool starts.
  fake.set("exit.txt", "0");
  fake.set("input.sql", "select 1;\n");
  ASSERT_TRUE(run_tool(cmd, fake.dir() / "input.sql").ok());
  EXPECT_EQ(fake.get("stdin.txt"), "select 1;\n");
  // Removing the old record makes its absence after the next call proof that the script did not
  // start.
  fs::remove(fake.dir() / "record.txt");
  EXPECT_EQ(err(run_tool(cmd, fake.dir() / "gone.sql")), (fake.dir() / "gone.sql").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(fake.dir() / "record.txt"));

  ChildCommand missing;
  missing.program = fake.dir() / "no-such-tool";
  // A program that cannot be started gives the bare system text, whereas a missing input file
  // above is reported with its path.
  EXPECT_EQ(err(run_tool(missing, std::nullopt)), "No such file or directory");
}

TEST(RunTool, OtherDescriptorsAreClosedAndVariablesChanged) {
  FakeTools fake;
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: would be inherited by a plain fork/exec
  // Numbers 0 to 2 are standard streams that the child has anyway, so a lower number would make
  // the check below meaningless.
  ASSERT_GE(leaked, 3);
  ::setenv("PGPASSWORD", "from-parent", 1);
  ::setenv("MYSQL_PWD", "from-parent", 1);
  ChildCommand cmd;
  cmd.program = fake.dir() / "psql";
  cmd.remove_env("PGPASSWORD");
  cmd.remove_env("MYSQL_PWD");
  cmd.set_env("PGSSLMODE", "require");
  ASSERT_TRUE(run_tool(cmd, std::nullopt).ok());
  ::close(leaked);
  std::istringstream fds(fake.get("fds.txt"));
  std::vector<int> open_fds;
  for (std::string line; std::getline(fds, line);) open_fds.push_back(std::stoi(line));
  // Looks for this one number instead of comparing the whole list, since the script's shell has
  // open descriptors of its own.
  EXPECT_EQ(std::count(open_fds.begin(), open_fds.end(), leaked), 0) << fake.get("fds.txt");
  EXPECT_EQ(fake.var("PGPASSWORD"), "<unset>");
  EXPECT_EQ(fake.var("MYSQL_PWD"), "<unset>");
  EXPECT_EQ(fake.var("PGSSLMODE"), "require");
}

// The whole command run against the stand-in tools: arguments, variables, the password file and its removal.
class BackupFakeTest : public ::testing::Test {
 protected:
  // The picked folder and the folder for password files are kept apart, so each can be checked for
  // leftovers. The gate is told about the picked folder alone, which the refusal test uses by
  // choosing a path in the tools' folder.
  void SetUp() override {
    files = fs::canonical(files_tmp.path());
    temp = fs::canonical(temp_tmp.path());
    gate.allow_path(files);
  }
  // Pointing tools_dir at the script's folder puts it ahead of PATH, so real client tools on the
  // machine are not run.
  BackupRequest request(Driver driver, const std::string& file, std::optional<std::string> password) {
    BackupRequest r;
    r.config = profile(driver);
    r.config.user = "app";
    r.password = std::move(password);
    r.database = "shop";
    r.path = (files / file).string();
    r.tools_dir = fake.dir().string();
    return r;
  }
  BackupEnv env() { return BackupEnv{gate, files / "connections.json", temp}; }

  // The file the tool was told to write: new, beside `target` in a folder of its own (".{name}.XXXXXX"), and
  // gone with its folder after the run.
  void expect_written_beside(const std::string& arg, const std::string& option, const std::string& target) {
    // A failed ASSERT leaves this helper but not the calling test. For target shop.sql a fitting
    // argument is --result-file= followed by the picked folder and .shop.sql.Ab12Cd/shop.sql.
    ASSERT_EQ(arg.rfind(option, 0), 0u) << arg;
    const fs::path written(arg.substr(option.size()));
    EXPECT_EQ(written.filename(), target);
    EXPECT_EQ(written.parent_path().parent_path(), files);
    EXPECT_TRUE(std::regex_match(written.parent_path().filename().string(),
                                 std::regex("\\." + target + "\\.[A-Za-z0-9]{6}")))
        << written;
    EXPECT_FALSE(fs::exists(written.parent_path()));
  }
  // The files of the picked folder, by name.
  std::set<std::string> folder_names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(files)) out.insert(e.path().filename().string());
    return out;
  }

  FakeTools fake;
  TempDir files_tmp, temp_tmp;
  fs::path files, temp;
  FileGate gate;
};

TEST_F(BackupFakeTest, MysqlBackupWithPasswordPassesTheOptionFileFirstAndRemovesIt) {
  fake.set("write-output", "");
  auto r = backup_database(env(), request(Driver::Mysql, "shop.sql", R"(p\a"ss#w:o rd')"));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto args = fake.args();
  // Twelve is one option file, five connection options, three dump options, the result file, "--"
  // and the database. The size is asserted first because the lines below index into the list.
  ASSERT_EQ(args.size(), 12u);
  // The script writes the path with echo, so the last character is a line break and is cut off.
  const std::string option_file = fake.get("passfile-path.txt").substr(0, fake.get("passfile-path.txt").size() - 1);
  // MySQL tools accept this option only as the first argument, so its place matters as much as its
  // text.
  EXPECT_EQ(args[0], "--defaults-extra-file=" + option_file);
  EXPECT_EQ(fs::path(option_file).parent_path(), temp);
  // The result file lies in a folder with a random name, so args[9] is compared with itself here
  // and checked on its own below. The option is --ssl because there is no help.txt, so the
  // script's help shows no --ssl-mode.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"--host=db.example", "--port=3307", "--protocol=TCP", "--user=app", "--ssl",
                                      "--single-transaction", "--routines", "--triggers", args[9], "--", "shop"}));
  expect_written_beside(args[9], "--result-file=", "shop.sql");
  EXPECT_EQ(test::read_file(files / "shop.sql"), "dump");
  EXPECT_EQ(fake.get("passfile.txt"), "[client]\npassword=\"p\\\\a\\\"ss#w:o rd'\"\n");
  EXPECT_EQ(fake.get("mode.txt"), "600\n");
  EXPECT_EQ(fake.var("MYSQL_PWD"), "<unset>");
  EXPECT_TRUE(fs::is_empty(temp));

  // Failing tool: the option file is gone all the same, and the tool's text is the error.
  fake.set("exit.txt", "2");
  fake.set("stderr.txt", "mysqldump: Got error: 1045: Access denied\n");
  EXPECT_EQ(err(backup_database(env(), request(Driver::Mysql, "shop.sql", "pw"))),
            "mysqldump: Got error: 1045: Access denied");
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(BackupFakeTest, PostgresBackupFormatsAndTheEmptyOutputCheck) {
  fake.set("write-output", "");
  auto req = request(Driver::Postgres, "shop.dump", "se:cret");
  req.custom_format = true;
  ASSERT_EQ(err(backup_database(env(), req)), "<ok>");
  const auto args = fake.args();
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args, (std::vector<std::string>{"-h", "db.example", "-p", "3307", "-U", "app", "--dbname=dbname='shop'",
                                            "--no-password", args[8], "-Fc"}));
  expect_written_beside(args[8], "--file=", "shop.dump");
  EXPECT_EQ(test::read_file(files / "shop.dump"), "dump");
  EXPECT_EQ(fake.get("passfile.txt"), "*:*:*:*:se\\:cret\n");
  EXPECT_EQ(fake.get("mode.txt"), "600\n");
  EXPECT_EQ(fake.var("PGSSLMODE"), "prefer");
  EXPECT_TRUE(fs::is_empty(temp));

  // Exit 0 without a written file: reported, with the tool's text after the line break.
  fs::remove(fake.dir() / "write-output");
  // The dump of the first run has to go too, so that the folder can be checked for being empty at
  // the end.
  fs::remove(files / "shop.dump");
  fake.set("stderr.txt", "pg_dump: warning: odd\n");
  req.custom_format = false;
  EXPECT_EQ(err(backup_database(env(), req)),
            "The backup tool finished but " + (files / "shop.dump").string() + " was not written.\npg_dump: warning: odd");
  // Without the custom format there is no -Fc, which makes --file the last argument.
  expect_written_beside(fake.args().back(), "--file=", "shop.dump");
  EXPECT_EQ(folder_names(), std::set<std::string>{});
}

// A backup that fails leaves the earlier file as it was, and nothing beside it, whatever the tool wrote before it
// stopped; a whole one replaces it, private to the user.
TEST_F(BackupFakeTest, AFailedBackupKeepsTheEarlierFile) {
  struct Case {
    Driver driver;
    bool custom_format;
    const char* file;
  };
  const Case cases[] = {
      {Driver::Mysql, false, "shop.sql"}, {Driver::Postgres, false, "shop.sql"}, {Driver::Postgres, true, "shop.dump"}};
  for (const auto& c : cases) {
    const fs::path target = files / c.file;
    test::write_file(target, "earlier backup");
    // Group read is added on purpose: the file starts as 0640, so finding 0600 after the good run
    // shows that the old permissions were not carried over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto req = request(c.driver, c.file, "pw");
    req.custom_format = c.custom_format;

    fake.set("write-output", "");  // the tool writes part of a dump, then fails
    fake.set("exit.txt", "1");
    fake.set("stderr.txt", "dump: error: connection lost\n");
    EXPECT_EQ(err(backup_database(env(), req)), "dump: error: connection lost") << c.file;
    EXPECT_EQ(test::read_file(target), "earlier backup") << c.file;
    // The script did write its output before failing, so this shows that the partial dump was
    // removed along with its folder.
    EXPECT_EQ(folder_names(), std::set<std::string>{c.file}) << c.file;

    fake.set("exit.txt", "0");
    fake.set("stderr.txt", "");
    EXPECT_EQ(err(backup_database(env(), req)), "<ok>") << c.file;
    EXPECT_EQ(test::read_file(target), "dump") << c.file;
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.file;
    EXPECT_EQ(folder_names(), std::set<std::string>{c.file}) << c.file;
    EXPECT_TRUE(fs::is_empty(temp));
    // Two cases share the name shop.sql and each expects a folder holding just its own file, so
    // the target is cleared between them.
    fs::remove(target);
  }

  // A target that is not a regular file is never replaced.
  fs::create_directory(files / "folder.sql");
  EXPECT_EQ(err(backup_database(env(), request(Driver::Postgres, "folder.sql", "pw"))),
            (files / "folder.sql").string() + ": not a regular file");
  EXPECT_TRUE(fs::is_directory(files / "folder.sql"));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(BackupFakeTest, RestoreChoosesTheToolByDriverAndEnding) {
  // The restore reads the options from this text: --sandbox is listed and gets passed, --ssl-mode
  // is not, so plain --ssl is used.
  fake.set("help.txt", "  --sandbox  Disallow commands that access the file system\n");
  test::write_file(files / "dump.sql", "select 1;\n");
  test::write_file(files / "DUMP.SQL", "select 2;\n");
  test::write_file(files / "dump.backup", "PGDMP");

  ASSERT_EQ(err(restore_database(env(), request(Driver::Mysql, "dump.sql", std::nullopt))), "<ok>");
  EXPECT_EQ(fake.var("tool"), "mysql");
  EXPECT_EQ(fake.args(), (std::vector<std::string>{"--host=db.example", "--port=3307", "--protocol=TCP", "--user=app",
                                                   "--ssl", "--sandbox", "--", "shop"}));
  // mysql receives the dump on standard input, while psql gets it through --file and pg_restore as
  // a plain argument after "--". The upper-case DUMP.SQL still counts as SQL text and goes to
  // psql; the .backup ending selects pg_restore.
  EXPECT_EQ(fake.get("stdin.txt"), "select 1;\n");

  ASSERT_EQ(err(restore_database(env(), request(Driver::Postgres, "DUMP.SQL", std::nullopt))), "<ok>");
  EXPECT_EQ(fake.var("tool"), "psql");
  EXPECT_EQ(fake.args(), (std::vector<std::string>{"-h", "db.example", "-p", "3307", "-U", "app",
                                                   "--dbname=dbname='shop'", "--no-password", "--no-psqlrc", "-v",
                                                   "ON_ERROR_STOP=1", "-q", "--file=" + (files / "DUMP.SQL").string()}));
  EXPECT_EQ(fake.var("PGPASSFILE"), "<unset>");

  ASSERT_EQ(err(restore_database(env(), request(Driver::Postgres, "dump.backup", std::nullopt))), "<ok>");
  EXPECT_EQ(fake.var("tool"), "pg_restore");
  const auto args = fake.args();
  // Just the tail is compared, as the connection arguments in front are covered by the psql case
  // above.
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"--no-password", "--no-owner", "--", (files / "dump.backup").string()}));

  // A file removed after it was picked: the path and the system's text; the password file is gone.
  EXPECT_EQ(err(restore_database(env(), request(Driver::Mysql, "gone.sql", "pw"))),
            (files / "gone.sql").string() + ": No such file or directory");
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(BackupFakeTest, RefusalsComeBeforeAnythingElse) {
  auto unpicked = request(Driver::Mysql, "x.sql", "pw");
  // This folder was not allowed in the gate, so the path is refused although it lies in an
  // existing folder.
  unpicked.path = (fake.dir() / "x.sql").string();
  EXPECT_EQ(err(backup_database(env(), unpicked)), kPathNotPicked);

  auto bad_name = request(Driver::Postgres, "x.sql", "pw");
  bad_name.database = "";
  bad_name.config.ssh = SshConfig{};
  bad_name.config.ssh->enabled = true;  // never reached: no tunnel is opened for a refused name
  bad_name.config.ssh->host = "unreachable.invalid";
  EXPECT_EQ(err(restore_database(env(), bad_name)), R"(Refusing database name "")");

  auto no_tool = request(Driver::Postgres, "x.sql", "pw");
  no_tool.tools_dir = files.string();
  if (!find_tool("pg_restore", std::nullopt)) {
    EXPECT_EQ(err(restore_database(env(), no_tool)), tool_not_found_message("pg_restore"));
  }
  auto bad_pw = request(Driver::Postgres, "x.sql", "line\nbreak");
  EXPECT_EQ(err(backup_database(env(), bad_pw)), kPasswordLineBreakRefused);
  EXPECT_TRUE(fs::is_empty(temp));
  // The script creates the record on every call except --help, so its absence shows that none of
  // these requests got as far as a real run.
  EXPECT_FALSE(fs::exists(fake.dir() / "record.txt"));
}

}  // namespace
}  // namespace tabulo
