#include "files/backup.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "db/mysql/mysql_client.h"
#include "db/tunnel/ssh_tunnel.h"
#include "files/tool_run.h"
#include "files/tool_search.h"
#include "profiles/resolve_secrets.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {
namespace fs = std::filesystem;

namespace {

// What every run shares up to the tool lookup: the gate, the secrets, the name check and the tunnel.
struct Prepared {
  std::string path_text;
  std::optional<std::string> password;
  ConnectionConfig connect_profile;
  std::unique_ptr<TunnelHandle> tunnel;  // released when the run ends
};

Result<Prepared> prepare(const BackupEnv& env, const BackupRequest& request) {
  auto allowed = env.gate.check_path_allowed(request.path);
  if (!allowed.ok()) return std::move(allowed).take_error();
  ResolvedProfile resolved = resolve_secrets(env.connections_file, request.config, request.password);
  Prepared p;
  p.path_text = utf8_lossy(allowed.value().string());
  p.password = std::move(resolved.password);
  if (auto refused = refuse_database_name(request.database)) return fail(*refused);
  auto tunnel = open_tunnel(resolved.config);
  if (!tunnel.ok()) return std::move(tunnel).take_error();
  p.connect_profile = std::move(tunnel->connect_profile);
  p.tunnel = std::move(tunnel->handle);
  return p;
}

// MariaDB's clients cannot be told to insist on TLS without also verifying the certificate, so for "require"
// the server is asked once, by a connection of our own that insists on TLS, before the tool connects.
Status check_mysql_tls_required(const ConnectionConfig& profile, const std::optional<std::string>& password,
                                const ToolFeatures& features) {
  if (features.ssl_mode || profile.ssl_mode != SslMode::Require) return {};
  auto client = mysql_connect(profile, password, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  if (!client.ok()) {
    return fail("This profile requires TLS, and the client tools cannot enforce it on their own, so Tabulo checked "
                "the connection first: " +
                client.error());
  }
  return {};
}

Result<std::unique_ptr<TempFile>> connection_part(const BackupEnv& env, ToolCommand& cmd, const Prepared& p,
                                                  const std::string& database, const ToolFeatures& features) {
  if (p.connect_profile.driver == Driver::Mysql) {
    return mysql_tool_args(cmd, p.connect_profile, p.password, features, env.temp_folder);
  }
  auto file = pg_tool_env(cmd, p.connect_profile, p.password, env.temp_folder);
  if (!file.ok()) return file;
  if (auto st = pg_tool_args(cmd, p.connect_profile, database); !st.ok()) return std::move(st).take_error();
  return file;
}

// A tool's command so far: found, probed (MySQL), its connection options and the password file they name.
struct StartedCommand {
  ToolCommand cmd;
  ToolFeatures features;
  std::unique_ptr<TempFile> password_file;
};

Result<StartedCommand> start_command(const BackupEnv& env, const Prepared& p, const std::string& tool,
                                     const BackupRequest& request) {
  auto program = find_tool(tool, request.tools_dir);
  if (!program) return fail(tool_not_found_message(tool));
  StartedCommand started;
  if (p.connect_profile.driver == Driver::Mysql) {
    started.features = probe_tool_features(*program);
    if (auto st = check_mysql_tls_required(p.connect_profile, p.password, started.features); !st.ok()) {
      return std::move(st).take_error();
    }
  }
  started.cmd.program = *program;
  auto file = connection_part(env, started.cmd, p, request.database, started.features);
  if (!file.ok()) return std::move(file).take_error();
  started.password_file = std::move(file).value();
  return started;
}

bool ends_with_sql(const std::string& path_text) {
  const std::string lower = unicode_lower(path_text);
  return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".sql") == 0;
}

}  // namespace

Result<std::string> backup_database(const BackupEnv& env, const BackupRequest& request) {
  auto prepared = prepare(env, request);
  if (!prepared.ok()) return std::move(prepared).take_error();
  Prepared& p = prepared.value();
  const bool mysql = p.connect_profile.driver == Driver::Mysql;

  const std::string tool = mysql ? "mysqldump" : "pg_dump";
  auto started = start_command(env, p, tool, request);
  if (!started.ok()) return std::move(started).take_error();
  ToolCommand& cmd = started->cmd;
  std::unique_ptr<TempFile>& temp = started->password_file;
  if (mysql) {
    cmd.arg("--single-transaction");
    cmd.arg("--routines");
    cmd.arg("--triggers");
    cmd.arg("--result-file=" + p.path_text);
    cmd.arg("--");
    cmd.arg(request.database);
  } else {
    cmd.arg("--no-password");
    cmd.arg("--file=" + p.path_text);
    if (request.custom_format) cmd.arg("-Fc");
  }

  auto run = run_tool(cmd, std::nullopt);
  if (temp) temp->remove();
  if (!run.ok()) return std::move(run).take_error();

  struct stat st {};
  if (::stat(p.path_text.c_str(), &st) != 0 || st.st_size == 0) {
    return fail("The backup tool finished but " + p.path_text + " was not written.\n" + run.value());
  }
  return std::move(run).value();
}

Result<std::string> restore_database(const BackupEnv& env, const BackupRequest& request) {
  auto prepared = prepare(env, request);
  if (!prepared.ok()) return std::move(prepared).take_error();
  Prepared& p = prepared.value();
  const bool mysql = p.connect_profile.driver == Driver::Mysql;

  const std::string tool = mysql ? "mysql" : (ends_with_sql(p.path_text) ? "psql" : "pg_restore");
  auto started = start_command(env, p, tool, request);
  if (!started.ok()) return std::move(started).take_error();
  ToolCommand& cmd = started->cmd;
  const ToolFeatures& features = started->features;
  std::unique_ptr<TempFile>& temp = started->password_file;
  if (mysql) {
    if (features.skip_system_command) cmd.arg("--skip-system-command");
    // MariaDB's client has no --skip-system-command; its sandbox refuses the shell escape and every other
    // command that reaches the file system, so a dump cannot run programs.
    if (features.sandbox) cmd.arg("--sandbox");
    cmd.arg("--");
    cmd.arg(request.database);
  } else if (tool == "psql") {
    cmd.arg("--no-password");
    cmd.arg("--no-psqlrc");
    cmd.arg("-v");
    cmd.arg("ON_ERROR_STOP=1");
    cmd.arg("-q");
    cmd.arg("--file=" + p.path_text);
  } else {
    cmd.arg("--no-password");
    cmd.arg("--no-owner");
    cmd.arg("--");
    cmd.arg(p.path_text);
  }

  std::optional<fs::path> input;
  if (mysql) input = fs::path(p.path_text);
  auto run = run_tool(cmd, input);
  if (temp) temp->remove();
  return run;
}

}  // namespace tabulo
