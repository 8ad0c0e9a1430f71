// PostgreSQL's client tools: pg_dump writes a backup, psql restores a plain SQL file and pg_restore an archive.
// The password reaches them in a password file named by PGPASSFILE, the database inside a connection string.

#include "db/tool_ops.h"
#include "util/unicode.h"

namespace tabulo {
namespace {

// Each backslash doubled, then a backslash before each character of `special`.
std::string backslash_escaped(std::string_view text, char special) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == special) out += '\\';
    out += c;
  }
  return out;
}

class PgToolOps final : public ToolOps {
 public:
  std::string_view backup_tool() const override { return "pg_dump"; }

  // A plain SQL file is run by psql; anything else is taken for one of pg_dump's archives.
  std::string_view restore_tool(std::string_view path_text) const override {
    const std::string lower = unicode_lower(std::string(path_text));
    return lower.ends_with(".sql") ? "psql" : "pg_restore";
  }

  bool reads_tool_help() const override { return false; }

  // libpq enforces every TLS mode itself.
  Status check_before_tool(const ConnectionConfig&, const std::optional<std::string>&,
                           const ToolFeatures&) const override {
    return {};
  }

  // One line for every host, port, database and user; in the password a colon would end the field.
  std::string password_file_text(const std::string& password) const override {
    return "*:*:*:*:" + backslash_escaped(password, ':') + "\n";
  }

  void add_connection(ChildCommand& command, const ConnectionConfig& target,
                      const std::optional<std::string>& password_file, const std::string& database,
                      const ToolFeatures&) const override {
    command.remove_env("PGPASSWORD");
    command.set_env("PGSSLMODE", to_string(target.ssl_mode));
    // Without a password, a PGPASSFILE of our own environment passes on unchanged.
    if (password_file) command.set_env("PGPASSFILE", *password_file);
    command.arg("-h");
    command.arg(target.host);
    command.arg("-p");
    command.arg(std::to_string(target.port));
    command.arg("-U");
    command.arg(target.user.empty() ? std::string(driver_info(Driver::Postgres).default_user) : target.user);
    // Inside a connection string, so that a name is never read as an option or a connection string itself.
    command.arg("--dbname=dbname='" + backslash_escaped(database, '\'') + "'");
  }

  void add_backup_task(ChildCommand& command, const std::string& path_text, const std::string&,
                       bool custom_format) const override {
    command.arg("--no-password");
    command.arg("--file=" + path_text);
    if (custom_format) command.arg("-Fc");
  }

  void add_restore_task(ChildCommand& command, const std::string& path_text, const std::string&,
                        const ToolFeatures&) const override {
    command.arg("--no-password");
    if (restore_tool(path_text) == "psql") {
      command.arg("--no-psqlrc");
      command.arg("-v");
      command.arg("ON_ERROR_STOP=1");
      command.arg("-q");
      command.arg("--file=" + path_text);
    } else {
      command.arg("--no-owner");
      command.arg("--");
      command.arg(path_text);
    }
  }

  bool restore_reads_input() const override { return false; }
};

}  // namespace

const ToolOps& pg_tool_ops() {
  static const PgToolOps ops;
  return ops;
}

}  // namespace tabulo
