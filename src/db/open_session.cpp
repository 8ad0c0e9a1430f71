/*
 * Builds a session in a fixed order: tunnel, driver connect, Session object, bootstrap SQL, with
 * each stage returning its error at once. The tunnel and the client are locals until the Session
 * takes them, so an early return destroys what was opened.
 */
#include "db/open_session.h"

#include "db/driver_ops.h"
#include "db/tunnel/ssh_tunnel.h"
#include "util/utf8.h"

namespace tabulo {

Result<std::unique_ptr<Session>> open_session(std::string id, ConnectionConfig profile,
                                              std::optional<std::string> password) {
  auto opened = open_tunnel(profile);
  if (!opened.ok()) return std::move(opened).take_error();
  std::unique_ptr<TunnelHandle> tunnel = std::move(opened->handle);
  const ConnectionConfig& target = opened->connect_profile;

  // Through a tunnel the connection goes to 127.0.0.1 while TLS checks the server's real name.
  const std::string tls_host = tunnel ? (profile.host.empty() ? std::string("127.0.0.1") : profile.host) : "";
  auto connected = driver_ops(profile.driver).connect(target, password, tls_host);
  if (!connected.ok()) {
    tunnel.reset();
    return std::move(connected).take_error();
  }
  DriverOps::Connected& c = connected.value();

  // Copied out before the profile is moved into the session, after which profile must not be read.
  // A bootstrap of white space alone becomes empty and is skipped.
  const std::string bootstrap(trim_unicode_whitespace(profile.bootstrap));
  auto session = std::make_unique<Session>(std::move(id), std::move(profile), std::move(c.server_version),
                                           std::move(tunnel), std::move(c.schema), std::move(c.client));
  if (!bootstrap.empty()) {
    // The lambda limits the lock to this one call, so it can be taken again below for the UTF-8
    // check.
    Result<std::vector<QueryResult>> ran = [&] {
      std::lock_guard lock(session->connection_lock());
      return client_execute(session->client(), bootstrap);
    }();
    if (!ran.ok()) return fail("Bootstrap commands failed: " + ran.error());
    // A bootstrap may set another client character set; the core speaks UTF-8 only.
    std::lock_guard lock(session->connection_lock());
    if (Status utf8 = driver_ops(session->client()).ensure_client_utf8(session->client()); !utf8.ok()) {
      return std::move(utf8).take_error();
    }
  }
  return session;
}

}  // namespace tabulo
