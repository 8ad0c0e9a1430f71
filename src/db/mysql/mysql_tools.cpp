// MySQL's and MariaDB's client tools: mysqldump writes a backup, mysql restores one from its standard input.
// The password reaches them in an option file given first on the command line. Their builds differ in the
// options they know, so each tool's "--help" is read first.

#include <chrono>

#include "db/mysql/mysql_client.h"
#include "db/tool_ops.h"

namespace tabulo {
namespace {

// How long the TLS check's own connection may take.
constexpr std::chrono::seconds kTlsCheckLimit{20};

class MysqlToolOps final : public ToolOps {
 public:
  std::string_view backup_tool() const override { return "mysqldump"; }
  std::string_view restore_tool(std::string_view) const override { return "mysql"; }
  bool reads_tool_help() const override { return true; }

  // MariaDB's clients cannot be told to insist on TLS without also verifying the certificate, so for
  // "require" the server is asked once, by a connection of our own that insists on TLS. The connection opens
  // no database: the profile's own may be another than the one backed up, or may not exist.
  Status check_before_tool(const ConnectionConfig& target, const std::optional<std::string>& password,
                           const ToolFeatures& features) const override {
    if (features.ssl_mode || target.ssl_mode != SslMode::Require) return {};
    ConnectionConfig server = target;
    server.database.clear();
    auto client = mysql_connect(server, password, std::chrono::steady_clock::now() + kTlsCheckLimit);
    if (!client.ok()) {
      return fail("This profile requires TLS, and the client tools cannot enforce it on their own, so Tabulo "
                  "checked the connection first: " +
                  client.error());
    }
    return {};
  }

  // The value between double quotation marks: each backslash doubled, then a backslash before each quotation
  // mark.
  std::string password_file_text(const std::string& password) const override {
    std::string value;
    for (char c : password) {
      if (c == '\\' || c == '"') value += '\\';
      value += c;
    }
    return "[client]\npassword=\"" + value + "\"\n";
  }

  void add_connection(ChildCommand& command, const ConnectionConfig& target,
                      const std::optional<std::string>& password_file, const std::string&,
                      const ToolFeatures& features) const override {
    command.remove_env("MYSQL_PWD");
    // The tools read this option only as their first argument.
    if (password_file) command.arg("--defaults-extra-file=" + *password_file);
    command.arg("--host=" + target.host);
    command.arg("--port=" + std::to_string(target.port));
    command.arg("--protocol=TCP");
    command.arg("--user=" + (target.user.empty() ? std::string(driver_info(Driver::Mysql).default_user) : target.user));
    command.arg(tls_option(target.ssl_mode, features));
  }

  void add_backup_task(ChildCommand& command, const std::string& path_text, const std::string& database,
                       bool) const override {
    command.arg("--single-transaction");
    command.arg("--routines");
    command.arg("--triggers");
    command.arg("--result-file=" + path_text);
    command.arg("--");
    command.arg(database);
  }

  // A dump must not run programs: MySQL's client refuses its shell escape with --skip-system-command;
  // MariaDB's has none, and its sandbox refuses the shell escape and every other command that reaches the
  // file system.
  void add_restore_task(ChildCommand& command, const std::string&, const std::string& database,
                        const ToolFeatures& features) const override {
    if (features.skip_system_command) command.arg("--skip-system-command");
    if (features.sandbox) command.arg("--sandbox");
    command.arg("--");
    command.arg(database);
  }

  bool restore_reads_input() const override { return true; }

 private:
  static std::string tls_option(SslMode mode, const ToolFeatures& features) {
    if (features.ssl_mode) {
      switch (mode) {
        case SslMode::Disable: return "--ssl-mode=DISABLED";
        case SslMode::Prefer: return "--ssl-mode=PREFERRED";
        case SslMode::Require: return "--ssl-mode=REQUIRED";
        case SslMode::VerifyFull: return "--ssl-mode=VERIFY_IDENTITY";
      }
    }
    // MariaDB's clients know no --ssl-mode. "require" has no exact counterpart there: --ssl falls back to
    // plain text, which check_before_tool() rules out.
    switch (mode) {
      case SslMode::Disable: return "--skip-ssl";
      case SslMode::Prefer:
      case SslMode::Require: return "--ssl";
      case SslMode::VerifyFull: return "--ssl-verify-server-cert";
    }
    return "--ssl";
  }
};

}  // namespace

const ToolOps& mysql_tool_ops() {
  static const MysqlToolOps ops;
  return ops;
}

}  // namespace tabulo
