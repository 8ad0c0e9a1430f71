// Opening sessions from profiles: the connection test, a new session, and a session reconnected in place.

#include "db/connect.h"

#include "db/driver_ops.h"
#include "db/open_session.h"
#include "db/tunnel/ssh_tunnel.h"
#include "profiles/profile_store.h"
#include "profiles/resolve_secrets.h"
#include "util/uuid.h"

namespace tabulo {
namespace fs = std::filesystem;
namespace {

// Restores the schema or database the old session had; a failure leaves the one read at opening.
void restore_schema(Session& session, const std::string& schema) {
  if (schema.empty()) return;
  const std::string sql = driver_ops(session.driver()).set_schema_sql(schema);
  Status st = [&] {
    std::lock_guard lock(session.connection_lock());
    return client_execute_discard(session.client(), sql);
  }();
  if (st.ok()) session.set_schema(schema);
}

}  // namespace

Result<std::string> test_connection(const fs::path& connections_file, ConnectionConfig config,
                                    std::optional<std::string> password) {
  ResolvedProfile resolved = resolve_secrets(connections_file, std::move(config), std::move(password));
  auto session = open_session("", std::move(resolved.config), std::move(resolved.password));
  if (!session.ok()) return std::move(session).take_error();
  std::string version = session.value()->server_version;
  session.value().reset();  // closes the connection and stops the tunnel before the reply
  return version;
}

Result<SessionInfo> connect_session(SessionMap& sessions, const fs::path& connections_file, ConnectionConfig config,
                                    std::optional<std::string> password) {
  ResolvedProfile resolved = resolve_secrets(connections_file, std::move(config), std::move(password));
  std::string id = new_uuid_v4();
  auto opened = open_session(id, std::move(resolved.config), std::move(resolved.password));
  if (!opened.ok()) return std::move(opened).take_error();
  std::shared_ptr<Session> session = std::move(opened).value();

  // Trust on first use: a saved profile keeps the host key its first tunnel saw.
  if (session->tunnel && !session->config.id.empty() && session->config.ssh) {
    pin_ssh_host_key(connections_file, session->config.id, session->config.ssh->host, session->config.ssh->port,
                     session->tunnel->host_key_fingerprint());
  }
  start_session_keepalive(session);
  SessionInfo info = describe_session(*session);
  (void)sessions.put(id, std::move(session));
  return info;
}

Result<SessionInfo> reconnect_session(SessionMap& sessions, const fs::path& connections_file, const std::string& id) {
  auto old = get_session(sessions, id);
  if (!old.ok()) return std::move(old).take_error();
  ResolvedProfile resolved = resolve_secrets(connections_file, old.value()->config, std::nullopt);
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
  if (!sessions.replace_existing(id, std::move(session), replaced)) return fail("connection is closed");
  return info;
}

}  // namespace tabulo
