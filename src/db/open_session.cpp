#include "db/open_session.h"

#include "db/tunnel/ssh_tunnel.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

constexpr std::chrono::seconds kMysqlConnectLimit{10};

std::optional<std::string> first_cell(const Result<TextRows>& rows) {
  if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front().front()) return std::nullopt;
  return *rows->front().front();
}

}  // namespace

Result<std::unique_ptr<Session>> open_session(std::string id, ConnectionConfig profile,
                                              std::optional<std::string> password) {
  auto opened = open_tunnel(profile);
  if (!opened.ok()) return std::move(opened).take_error();
  std::unique_ptr<TunnelHandle> tunnel = std::move(opened->handle);
  const ConnectionConfig& target = opened->connect_profile;

  std::optional<DbClient> client;
  std::string version;
  std::string schema;
  if (profile.driver == Driver::Postgres) {
    // Through a tunnel the connection goes to 127.0.0.1 while TLS checks the server's real name.
    const std::string tls_host = tunnel ? (profile.host.empty() ? std::string("127.0.0.1") : profile.host) : "";
    auto pg = pg_connect(target, password, tls_host);
    if (!pg.ok()) {
      tunnel.reset();
      return std::move(pg).take_error();
    }
    auto rows = pg_query_rows(pg.value(), "SHOW server_version");
    version = std::string(first_word(first_cell(rows).value_or("")));
    schema = first_cell(pg_query_rows(pg.value(), "SELECT current_schema()")).value_or("public");
    client.emplace(std::move(pg).value());
  } else {
    auto my = mysql_connect(target, password, std::chrono::steady_clock::now() + kMysqlConnectLimit);
    if (!my.ok()) {
      tunnel.reset();
      return std::move(my).take_error();
    }
    version = first_cell(mysql_query_rows(my.value(), "SELECT VERSION()")).value_or("");
    schema = first_cell(mysql_query_rows(my.value(), "SELECT DATABASE()")).value_or("");
    client.emplace(std::move(my).value());
  }

  const std::string bootstrap(trim_unicode_whitespace(profile.bootstrap));
  auto session = std::make_unique<Session>(std::move(id), std::move(profile), std::move(version), std::move(tunnel),
                                           std::move(schema), std::move(*client));
  if (!bootstrap.empty()) {
    Result<std::vector<QueryResult>> ran = [&] {
      std::lock_guard lock(session->connection_lock());
      return client_execute(session->client(), bootstrap);
    }();
    if (!ran.ok()) return fail("Bootstrap commands failed: " + ran.error());
  }
  return session;
}

}  // namespace tabulo
