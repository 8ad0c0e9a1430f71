#include "db/session.h"

#include <thread>

#include "db/driver_ops.h"
#include "db/settings_restore.h"
#include "db/tunnel/ssh_tunnel.h"
#include "db/user_transaction.h"

namespace tabulo {

void KeepAliveSignal::stop() {
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  wake.notify_all();
}

void ConnectionLock::unlock() {
  in_transaction_.store(driver_ops(client_).in_transaction(client_));
  mutex_.unlock();
}

Session::Session(std::string id_, ConnectionConfig config_, std::string server_version_,
                 std::unique_ptr<TunnelHandle> tunnel_, std::string schema, DbClient client)
    : id(std::move(id_)),
      config(std::move(config_)),
      server_version(std::move(server_version_)),
      tunnel(std::move(tunnel_)),
      schema_(std::move(schema)),
      client_(std::move(client)) {}

Session::~Session() {
  keepalive->stop();
  // Members go in reverse order: the connection closes before the tunnel handle is released.
}

std::string Session::schema() const {
  std::lock_guard lock(schema_mutex_);
  return schema_;
}

void Session::set_schema(std::string schema) {
  std::lock_guard lock(schema_mutex_);
  schema_ = std::move(schema);
}

void to_json(Json& out, const SessionInfo& info) {
  out = Json::object();
  out["id"] = info.id;
  out["connection"] = connection_config_json(info.connection);
  out["serverVersion"] = info.server_version;
  out["schema"] = info.schema;
  out["inTransaction"] = info.in_transaction;
}

Result<std::shared_ptr<Session>> get_session(const SessionMap& sessions, std::string_view id) {
  auto session = sessions.get(id);
  if (!session) return fail("connection is closed");
  return session;
}

Result<std::vector<QueryResult>> client_execute(DbClient& client, std::string_view sql) {
  return driver_ops(client).execute(client, sql);
}

Result<TextRows> client_query_rows(DbClient& client, std::string_view sql) {
  return driver_ops(client).query_rows(client, sql);
}

Status client_execute_discard(DbClient& client, std::string_view sql) {
  return driver_ops(client).execute_discard(client, sql);
}

Result<std::vector<QueryResult>> session_query(Session& session, std::string_view sql) {
  std::lock_guard lock(session.connection_lock());
  return client_execute(session.client(), sql);
}

Result<std::vector<QueryResult>> run_user_sql(Session& session, std::string_view sql) {
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  auto results = client_execute(client, sql);
  // The text may have changed the client character set (SET NAMES, set_config): put UTF-8 back before anything
  // else is written on this connection.
  Status utf8 = driver_ops(client).ensure_client_utf8(client);
  if (!results.ok()) return results;
  if (!utf8.ok()) return std::move(utf8).take_error();
  return results;
}

std::optional<std::string> query_scalar(Session& session, std::string_view sql) {
  auto results = session_query(session, sql);
  if (!results.ok() || results->empty()) return std::nullopt;
  const auto& last = results->back();
  if (last.rows.empty() || last.rows[0].empty()) return std::nullopt;
  auto cell = last.rows[0][0];
  if (!cell) return std::nullopt;
  return std::string(*cell);
}

Result<std::vector<std::string>> run_statement_batch(
    Session& session, const std::vector<std::string>& statements, bool transaction,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  std::lock_guard lock(session.connection_lock());
  DbClient& client = session.client();
  if (Status utf8 = driver_ops(client).ensure_client_utf8(client); !utf8.ok()) return std::move(utf8).take_error();
  // A transaction the user opened stays open and theirs: the batch runs in a savepoint of it, or is refused
  // where the server would commit it (db/user_transaction.h).
  if (auto refusal = structure_change_refusal(client)) return fail(*refusal);
  if (statements.empty()) return statements;
  // Settings the statements change (a dump's SET FOREIGN_KEY_CHECKS=0, its emptied search path) last only as
  // long as the batch: whether it succeeds or stops halfway, the session's later commands run as before it.
  auto restore_sql = driver_ops(client).keep_session_settings(client);
  if (!restore_sql.ok()) return std::move(restore_sql).take_error();
  const SettingsRestore restore(client, std::move(restore_sql).value());
  const WorkFrame frame = WorkFrame::for_batch(client, transaction);
  Status begun = frame.begin(client);
  if (!begun.ok()) return std::move(begun).take_error();
  std::uint64_t done = 0;
  for (const auto& statement : statements) {
    Status st = client_execute_discard(client, statement);
    if (!st.ok()) {
      frame.roll_back(client);
      return fail(st.error() + "\n\n" + statement);
    }
    if (progress) progress(++done, statements.size());
  }
  Status committed = frame.commit(client);
  if (!committed.ok()) return std::move(committed).take_error();
  return statements;
}

SessionInfo describe_session(const Session& session) {
  return SessionInfo{session.id, session.config, session.server_version, session.schema(), session.in_transaction()};
}

void start_session_keepalive(const std::shared_ptr<Session>& session, std::chrono::milliseconds interval) {
  std::weak_ptr<Session> weak = session;
  std::shared_ptr<KeepAliveSignal> signal = session->keepalive;
  std::thread([weak = std::move(weak), signal = std::move(signal), interval] {
    while (true) {
      {
        std::unique_lock lock(signal->mutex);
        if (signal->wake.wait_for(lock, interval, [&] { return signal->stopped; })) return;
      }
      std::shared_ptr<Session> s = weak.lock();
      if (!s) return;
      std::unique_lock busy(s->connection_lock(), std::try_to_lock);
      if (!busy.owns_lock()) {
        // A command is running on the connection: skip this cycle rather than queue behind it.
        ++signal->skipped;
        continue;
      }
      busy.unlock();
      ++signal->probes;
      (void)session_query(*s, "SELECT 1");
      // The strong reference goes here; when the session left the map meanwhile, it is destroyed now.
    }
  }).detach();
}

KeepAliveCounts keepalive_counts(const Session& session) {
  return KeepAliveCounts{session.keepalive->probes.load(), session.keepalive->skipped.load()};
}

}  // namespace tabulo
