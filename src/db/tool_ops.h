#pragma once
// The vendors' client tools, per driver: which tool backs a database up and which restores a file, how a
// profile becomes the tool's connection options and environment, the text of the temporary file that carries
// the password, and what must be checked before the tool runs. Each driver implements this once
// (src/db/pg/pg_tools.cpp, src/db/mysql/mysql_tools.cpp); src/files/ finds, starts and judges the tools and
// owns the files they are given.

#include <optional>
#include <string>
#include <string_view>

#include "profiles/connection_config.h"
#include "util/child_process.h"
#include "util/result.h"

namespace tabulo {

// What a tool's "--help" says it supports (the vendors' builds of the same tool differ).
struct ToolFeatures {
  bool ssl_mode = false;             // "--ssl-mode" (MySQL's clients; MariaDB's refuse it)
  bool sandbox = false;              // "--sandbox" (MariaDB's mysql)
  bool skip_system_command = false;  // "--skip-system-command" (MySQL's mysql)
};

class ToolOps {
 public:
  virtual ~ToolOps() = default;

  // The tool that writes a backup, and the one that restores the file at `path_text`.
  virtual std::string_view backup_tool() const = 0;
  virtual std::string_view restore_tool(std::string_view path_text) const = 0;
  // Whether a tool's "--help" is read before it is given options.
  virtual bool reads_tool_help() const = 0;

  // What the tool cannot be told to enforce on its own, checked by a connection of our own to `target` before
  // the tool runs; `password` is the tool's password.
  virtual Status check_before_tool(const ConnectionConfig& target, const std::optional<std::string>& password,
                                   const ToolFeatures& features) const = 0;

  // The whole text of the temporary file that hands a non-empty password to the tool. The password holds no
  // line break and no NUL (the caller refuses those: they would start lines of their own in the file).
  virtual std::string password_file_text(const std::string& password) const = 0;

  // The connection part of a tool's command: the environment and the options that reach `target` (host,
  // port, user, TLS mode) with the password file at `password_file` when one was written, on `database` where
  // the tool takes it here.
  virtual void add_connection(ChildCommand& command, const ConnectionConfig& target,
                              const std::optional<std::string>& password_file, const std::string& database,
                              const ToolFeatures& features) const = 0;

  // The task part, after the connection part: a backup of `database` written to `path_text` (PostgreSQL's
  // custom archive format when `custom_format`), or a restore of the file at `path_text` into `database`.
  virtual void add_backup_task(ChildCommand& command, const std::string& path_text, const std::string& database,
                               bool custom_format) const = 0;
  virtual void add_restore_task(ChildCommand& command, const std::string& path_text, const std::string& database,
                                const ToolFeatures& features) const = 0;
  // Whether a restore feeds the file to the tool's standard input rather than naming it in the arguments.
  virtual bool restore_reads_input() const = 0;
};

// The tools of each driver; the same object for the life of the process.
const ToolOps& tool_ops(Driver driver);
const ToolOps& pg_tool_ops();
const ToolOps& mysql_tool_ops();

}  // namespace tabulo
