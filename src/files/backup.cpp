#include "files/backup.h"

#include <sys/stat.h>

#include <memory>

#include "db/tool_ops.h"
#include "db/tunnel/ssh_tunnel.h"
#include "files/tool_run.h"
#include "files/tool_search.h"
#include "profiles/resolve_secrets.h"
#include "util/atomic_file.h"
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

// A tool's command so far: found, its features read where the driver asks for them, checked, with its
// connection part and the password file that part names.
struct StartedCommand {
  ChildCommand cmd;
  ToolFeatures features;
  std::unique_ptr<TempFile> password_file;
};

Result<StartedCommand> start_command(const BackupEnv& env, const Prepared& p, const ToolOps& tools,
                                     std::string_view tool, const BackupRequest& request) {
  auto program = find_tool(std::string(tool), request.tools_dir);
  if (!program) return fail(tool_not_found_message(std::string(tool)));
  StartedCommand started;
  if (tools.reads_tool_help()) started.features = probe_tool_features(*program);
  if (auto st = tools.check_before_tool(p.connect_profile, p.password, started.features); !st.ok()) {
    return std::move(st).take_error();
  }
  started.cmd.program = *program;
  auto file = add_tool_connection(started.cmd, tools, p.connect_profile, p.password, request.database,
                                  started.features, env.temp_folder);
  if (!file.ok()) return std::move(file).take_error();
  started.password_file = std::move(file).value();
  return started;
}

}  // namespace

Result<std::string> backup_database(const BackupEnv& env, const BackupRequest& request) {
  auto prepared = prepare(env, request);
  if (!prepared.ok()) return std::move(prepared).take_error();
  Prepared& p = prepared.value();
  const ToolOps& tools = tool_ops(p.connect_profile.driver);

  auto started = start_command(env, p, tools, tools.backup_tool(), request);
  if (!started.ok()) return std::move(started).take_error();
  std::unique_ptr<TempFile>& temp = started->password_file;

  // The tool writes a new file beside the target (in a folder of our own), which replaces the target only once
  // the tool has succeeded and the file holds something: a failed run leaves an earlier backup as it was.
  struct stat st {};
  if (::lstat(p.path_text.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail(p.path_text + ": not a regular file");
  }
  auto output = ReplacementFile::create_for_program(p.path_text);
  if (!output.ok()) return fail(p.path_text + ": " + output.error());
  tools.add_backup_task(started->cmd, utf8_lossy(output->path().string()), request.database, request.custom_format);

  auto run = run_tool(started->cmd, std::nullopt);
  if (temp) temp->remove();
  if (!run.ok()) return std::move(run).take_error();

  if (::lstat(output->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return fail("The backup tool finished but " + p.path_text + " was not written.\n" + run.value());
  }
  auto committed = output->commit(ReplacementFile::Flush::WhenReplacing);
  if (!committed.ok()) return fail(p.path_text + ": " + committed.error());
  return std::move(run).value();
}

Result<std::string> restore_database(const BackupEnv& env, const BackupRequest& request) {
  auto prepared = prepare(env, request);
  if (!prepared.ok()) return std::move(prepared).take_error();
  Prepared& p = prepared.value();
  const ToolOps& tools = tool_ops(p.connect_profile.driver);

  auto started = start_command(env, p, tools, tools.restore_tool(p.path_text), request);
  if (!started.ok()) return std::move(started).take_error();
  std::unique_ptr<TempFile>& temp = started->password_file;
  tools.add_restore_task(started->cmd, p.path_text, request.database, started->features);

  std::optional<fs::path> input;
  if (tools.restore_reads_input()) input = fs::path(p.path_text);
  auto run = run_tool(started->cmd, input);
  if (temp) temp->remove();
  return run;
}

}  // namespace tabulo
