#pragma once
// Running the database vendors' client tools: the temporary option or password file that carries the password
// (never the command line or the environment), the connection part of a tool's command (the driver's own,
// src/db/tool_ops.h), what a tool's "--help" says it supports, and the run itself (util/child_process.h) with
// standard output discarded and the error stream as the tool's text.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/tool_ops.h"
#include "profiles/connection_config.h"
#include "util/child_process.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace tabulo {

// A temporary file "tabulo-<32 hex digits>" readable by its owner only. It is removed when the object goes
// away, so every way out of a run removes it. While it exists the file is locked, which tells the start-up
// sweep that a live process still owns it.
class TempFile {
 public:
  TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the file now; a failure to remove it is ignored.
  void remove();

 private:
  std::filesystem::path path_;
  UniqueFd fd_;  // holds the lock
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

// The name between double quotation marks with \" \\ \0 \t \r \n and \u{…} for other non-printable
// characters and combining marks.
std::string quoted_name(const std::string& name);

// Empty when the name may reach a tool; otherwise "Refusing database name {quoted}".
std::optional<std::string> refuse_database_name(const std::string& database);

ToolFeatures tool_features_from_help(const std::string& help_text);
// Runs "<program> --help" once per program file (again when the file changes) and reads its features. A probe
// that cannot run answers with no features.
ToolFeatures probe_tool_features(const std::filesystem::path& program);

// Adds the connection part of a tool's command for `target` (the driver's options and environment) and, for a
// non-empty password, writes the temporary file that carries it. A password with CR, LF or NUL and a refused
// database name are refused before anything is written or added.
Result<std::unique_ptr<TempFile>> add_tool_connection(ChildCommand& command, const ToolOps& tools,
                                                      const ConnectionConfig& target,
                                                      const std::optional<std::string>& password,
                                                      const std::string& database, const ToolFeatures& features,
                                                      const std::filesystem::path& folder = temp_folder());

inline constexpr const char* kPasswordLineBreakRefused =
    "The password contains a line break or a NUL character, which the database client tools cannot be given "
    "safely. Change the password to back up or restore with it.";

// Runs the command to its end: standard input from `input_file` (or empty), standard output discarded, the
// error stream decoded and trimmed ("the tool text"). Exit 0: the tool text. Otherwise the tool text, or
// "exited with exit code: N" / "exited with signal: N (SIGNAME)" when it is empty.
Result<std::string> run_tool(const ChildCommand& command, const std::optional<std::filesystem::path>& input_file);

}  // namespace tabulo
