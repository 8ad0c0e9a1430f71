// The session commands: test a profile, connect it into a registered session, reconnect a session in place,
// release it, describe it, and open its workspace window.

#include "db/session_commands.h"

#include "app/app.h"
#include "db/open_session.h"
#include "db/sql_quote.h"
#include "db/tunnel/ssh_tunnel.h"
#include "profiles/profile_store.h"
#include "profiles/resolve_secrets.h"
#include "util/uuid.h"

namespace tabulo {
namespace {

constexpr int kWorkspaceWidth = 1360;
constexpr int kWorkspaceHeight = 840;
constexpr int kWorkspaceMinWidth = 900;
constexpr int kWorkspaceMinHeight = 560;

Result<std::string> test_connection(AppState& state, ConnectionConfig config, std::optional<std::string> password) {
  ResolvedProfile resolved = resolve_secrets(state.connections_file, std::move(config), std::move(password));
  auto session = open_session("", std::move(resolved.config), std::move(resolved.password));
  if (!session.ok()) return std::move(session).take_error();
  std::string version = session.value()->server_version;
  session.value().reset();  // closes the connection and stops the tunnel before the reply
  return version;
}

Result<SessionInfo> connect(AppState& state, ConnectionConfig config, std::optional<std::string> password) {
  ResolvedProfile resolved = resolve_secrets(state.connections_file, std::move(config), std::move(password));
  std::string id = new_uuid_v4();
  auto opened = open_session(id, std::move(resolved.config), std::move(resolved.password));
  if (!opened.ok()) return std::move(opened).take_error();
  std::shared_ptr<Session> session = std::move(opened).value();

  // Trust on first use: a saved profile keeps the host key its first tunnel saw.
  if (session->tunnel && !session->config.id.empty() && session->config.ssh) {
    pin_ssh_host_key(state.connections_file, session->config.id, session->config.ssh->host, session->config.ssh->port,
                     session->tunnel->host_key_fingerprint());
  }
  start_session_keepalive(session);
  SessionInfo info = describe_session(*session);
  (void)state.sessions.put(id, std::move(session));
  return info;
}

// Restores the schema or database the old session had; a failure leaves the one read at opening.
void restore_schema(Session& session, const std::string& schema) {
  if (schema.empty()) return;
  const std::string sql = session.driver() == Driver::Mysql
                              ? "USE " + quote_ident(Driver::Mysql, schema)
                              : "SET search_path TO " + quote_ident(Driver::Postgres, schema) + ", public";
  Status st = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_execute_discard(session.client(), sql);
  }();
  if (st.ok()) session.set_schema(schema);
}

Result<SessionInfo> reconnect(AppState& state, const std::string& id) {
  auto old = get_session(state, id);
  if (!old.ok()) return std::move(old).take_error();
  ResolvedProfile resolved = resolve_secrets(state.connections_file, old.value()->config, std::nullopt);
  const std::string schema = old.value()->schema();

  auto opened = open_session(id, std::move(resolved.config), std::move(resolved.password));
  if (!opened.ok()) return std::move(opened).take_error();
  std::shared_ptr<Session> session = std::move(opened).value();
  start_session_keepalive(session);
  restore_schema(*session, schema);
  SessionInfo info = describe_session(*session);

  // A session whose window closed while this ran has left the map: it is not brought back, and what was
  // opened here closes with the last reference below.
  std::shared_ptr<Session> replaced;
  if (!state.sessions.replace_existing(id, std::move(session), replaced)) return fail("connection is closed");
  return info;
}

}  // namespace

void register_session_commands(App& app) {
  auto& d = app.dispatcher();
  d.add("test_connection", [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password) {
    return test_connection(ctx.state(), std::move(config),
                           password ? std::optional<std::string>(std::move(password->value)) : std::nullopt);
  });
  d.add("connect", [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password) {
    return connect(ctx.state(), std::move(config),
                   password ? std::optional<std::string>(std::move(password->value)) : std::nullopt);
  });
  d.add("reconnect", [](CommandContext& ctx, std::string id) { return reconnect(ctx.state(), id); });
  d.add("disconnect", [](CommandContext& ctx, std::string id) -> Result<Null> {
    // The removed session is released outside the map's lock; it closes when no running command holds it.
    std::shared_ptr<Session> removed = ctx.state().sessions.remove(id);
    return Null{};
  });
  d.add("session_info", [](CommandContext& ctx, std::string id) -> Result<SessionInfo> {
    auto session = get_session(ctx.state(), id);
    if (!session.ok()) return std::move(session).take_error();
    return describe_session(*session.value());
  });
  d.add("open_workspace", [](CommandContext& ctx, std::string id, std::string title) -> Result<Null> {
    WindowSpec spec;
    spec.label = "ws-" + id;
    spec.url = "index.html";
    spec.title = std::move(title);
    spec.width = kWorkspaceWidth;
    spec.height = kWorkspaceHeight;
    spec.min_width = kWorkspaceMinWidth;
    spec.min_height = kWorkspaceMinHeight;
    Shell& shell = ctx.shell();
    Status created = shell.call_on_main([&] { return shell.create_window(spec); });
    if (!created.ok()) return std::move(created).take_error();
    shell.call_on_main([&] { return shell.hide_window("main"); });
    return Null{};
  });
}

}  // namespace tabulo
