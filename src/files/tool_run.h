#pragma once
// Running the database vendors' client tools: the connection options and environment built from a profile,
// the temporary option or password file that carries the password (never the command line or the
// environment), and the run itself: an explicit argument vector without a shell, every other descriptor closed
// in the child, standard output discarded and the error stream collected while the tool runs.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

// One child process before it starts.
struct ToolCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::set<std::string> env_removed;
  std::map<std::string, std::string> env_set;

  void arg(std::string a) { args.push_back(std::move(a)); }
  void remove_env(const std::string& name) {
    env_set.erase(name);
    env_removed.insert(name);
  }
  void set_env(const std::string& name, std::string value) {
    env_removed.erase(name);
    env_set[name] = std::move(value);
  }
};

// A temporary file "tabulo-<32 hex digits>" readable by its owner only. It is removed when the object goes
// away, so every way out of a run removes it. While it exists the file is locked, which tells the start-up
// sweep that a live process still owns it.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the file now; a failure to remove it is ignored.
  void remove();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool removed_ = false;
};

// The folder temporary files go to: $TMPDIR, else /tmp.
std::filesystem::path temp_folder();

// Creates a new file in `folder` with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC and mode 0600 and writes `contents`
// whole. On failure nothing is left behind and the system's error text is returned.
Result<std::unique_ptr<TempFile>> write_temp_file(const std::string& contents,
                                                 const std::filesystem::path& folder = temp_folder());

// Removes files "tabulo-<32 hex digits>" of this user in `folder` that no live process holds and that are older
// than a minute: what a crashed or killed run left behind. Returns how many were removed.
int sweep_stale_temp_files(const std::filesystem::path& folder = temp_folder());

// The password as the value of a MySQL option file line, quotes included: backslashes doubled, then a
// backslash before each double quotation mark.
std::string mysql_option_password(const std::string& password);
// The password as the last field of a PostgreSQL password file line: backslashes doubled, then a backslash
// before each colon.
std::string pgpass_password(const std::string& password);
// "--dbname=dbname='…'" with backslashes doubled, then a backslash before each single quotation mark.
std::string pg_dbname_arg(const std::string& database);
// The name between double quotation marks with \" \\ \0 \t \r \n and \u{…} for other non-printable
// characters and combining marks.
std::string quoted_name(const std::string& name);

// Empty when the name may reach a tool; otherwise "Refusing database name {quoted}".
std::optional<std::string> refuse_database_name(const std::string& database);

// What a tool's "--help" says it supports.
struct ToolFeatures {
  bool ssl_mode = false;             // "--ssl-mode" (MySQL's clients; MariaDB's refuse it)
  bool sandbox = false;              // "--sandbox" (MariaDB's mysql)
  bool skip_system_command = false;  // "--skip-system-command" (MySQL's mysql)
};
ToolFeatures tool_features_from_help(const std::string& help_text);
// Runs "<program> --help" once per program file (again when the file changes) and reads its features. A probe
// that cannot run answers with no features.
ToolFeatures probe_tool_features(const std::filesystem::path& program);

// Always removes MYSQL_PWD; writes the option file for a non-empty password and passes it first; then
// "--host=", "--port=", "--protocol=TCP", "--user=" (root when empty) and the TLS option: "--ssl-mode=…" when
// the tool knows it, else MariaDB's equivalents. A password with CR, LF or NUL is refused before anything is
// written.
Result<std::unique_ptr<TempFile>> mysql_tool_args(ToolCommand& cmd, const ConnectionConfig& profile,
                                                  const std::optional<std::string>& password,
                                                  const ToolFeatures& features,
                                                  const std::filesystem::path& folder = temp_folder());
// Always removes PGPASSWORD and sets PGSSLMODE; for a non-empty password writes the password file and sets
// PGPASSFILE.
Result<std::unique_ptr<TempFile>> pg_tool_env(ToolCommand& cmd, const ConnectionConfig& profile,
                                              const std::optional<std::string>& password,
                                              const std::filesystem::path& folder = temp_folder());
// "-h" host "-p" port "-U" user (postgres when empty) and the "--dbname=dbname='…'" argument.
Status pg_tool_args(ToolCommand& cmd, const ConnectionConfig& profile, const std::string& database);

inline constexpr const char* kPasswordLineBreakRefused =
    "The password contains a line break or a NUL character, which the database client tools cannot be given "
    "safely. Change the password to back up or restore with it.";

// Runs the command to its end: standard input from `input_file` (or empty), standard output discarded, the
// error stream decoded and trimmed ("the tool text"). Exit 0: the tool text. Otherwise the tool text, or
// "exited with exit code: N" / "exited with signal: N (SIGNAME)" when it is empty.
Result<std::string> run_tool(const ToolCommand& cmd, const std::optional<std::filesystem::path>& input_file);

}  // namespace tabulo
