#pragma once
// Backing a database up into a picked file, and restoring a picked file into a database, by running the vendor's
// client tool: mysqldump / mysql, pg_dump / psql / pg_restore. The commands work from a full profile (secrets
// resolved as for a connect, the SSH tunnel opened when the profile has one) rather than an open session.

#include <filesystem>
#include <optional>
#include <string>

#include "files/file_gate.h"
#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

struct BackupRequest {
  ConnectionConfig config;
  std::optional<std::string> password;
  std::string database;
  std::string path;
  bool custom_format = false;  // PostgreSQL only
  std::optional<std::string> tools_dir;
};

// Where the pieces of a run come from; tests point the temporary folder elsewhere.
struct BackupEnv {
  const FileGate& gate;
  std::filesystem::path connections_file;
  std::filesystem::path temp_folder;
};

// The tool's text (its trimmed error stream; usually empty) or one error message.
Result<std::string> backup_database(const BackupEnv& env, const BackupRequest& request);
// `custom_format` is not used: a path ending in ".sql" (any letter case) goes to psql, any other to pg_restore.
Result<std::string> restore_database(const BackupEnv& env, const BackupRequest& request);

}  // namespace tabulo
