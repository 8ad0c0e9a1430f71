#pragma once
// An open session: one database connection (PostgreSQL or MySQL, directly or through an SSH tunnel) and the
// profile it was opened from, shared by the session map and every command working on it.
//
// Locks: the connection lock is held for every whole statement run or batch on the connection; the schema
// lock only to read or replace the current schema name. No operation holds both.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "db/query_result.h"
#include "db/session_map.h"
#include "json/json.h"
#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

class TunnelHandle;

// The lock around a session's connection. Letting it go also notes whether a transaction is open on the
// connection (one the user began with BEGIN stays open across commands), so the session can tell without
// waiting for a statement that is running.
class ConnectionLock {
 public:
  explicit ConnectionLock(DbClient& client) : client_(client) {}
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock();

  // Whether a transaction was open on the connection when the lock was last let go.
  bool in_transaction() const { return in_transaction_.load(); }

 private:
  DbClient& client_;
  std::atomic<bool> in_transaction_{false};
  std::mutex mutex_;
};

// Wakes a session's keep-alive task when the session goes away, so that it ends at once.
struct KeepAliveSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  std::atomic<unsigned> probes{0};
  std::atomic<unsigned> skipped{0};
  void stop();
};

struct Session {
  Session(std::string id, ConnectionConfig config, std::string server_version, std::unique_ptr<TunnelHandle> tunnel,
          std::string schema, DbClient client);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closes the connection first, then releases the tunnel.
  ~Session();

  const std::string id;           // lower-case v4 UUID; empty for a connection test
  const ConnectionConfig config;  // the resolved profile with its own host and port (never the tunnel's)
  const std::string server_version;
  // Declared before the client so that it is released after the connection has closed.
  const std::unique_ptr<TunnelHandle> tunnel;

  Driver driver() const { return config.driver; }

  // The current schema (PostgreSQL) or database (MySQL), under the schema lock.
  std::string schema() const;
  void set_schema(std::string schema);

  // The connection lock; hold it while using client().
  ConnectionLock& connection_lock() { return connection_lock_; }
  DbClient& client() { return client_; }

  // Whether a transaction was open on the connection when its lock was last let go.
  bool in_transaction() const { return connection_lock_.in_transaction(); }

  const std::shared_ptr<KeepAliveSignal> keepalive = std::make_shared<KeepAliveSignal>();

 private:
  mutable std::mutex schema_mutex_;
  std::string schema_;
  DbClient client_;
  ConnectionLock connection_lock_{client_};
};

// What the page learns of a session: {"id","connection","serverVersion","schema","inTransaction"}.
struct SessionInfo {
  std::string id;
  ConnectionConfig connection;
  std::string server_version;
  std::string schema;
  // A transaction is open on the session's connection: what it changed is not committed yet.
  bool in_transaction = false;
};
void to_json(Json& out, const SessionInfo& info);

// The session under `id`, or "connection is closed". The map's read lock is held only for the lookup.
Result<std::shared_ptr<Session>> get_session(const SessionMap& sessions, std::string_view id);

// Runs the text unchanged through the session's runner under its connection lock.
Result<std::vector<QueryResult>> session_query(Session& session, std::string_view sql);
// The user's own SQL, under the connection lock; afterwards the client character set is UTF-8 again (or the
// reply is the refusal), whatever the text set.
Result<std::vector<QueryResult>> run_user_sql(Session& session, std::string_view sql);

// The first cell of the first row of the last result; none on any failure, no rows or a null cell.
std::optional<std::string> query_scalar(Session& session, std::string_view sql);

// Runs the statements in order under the connection lock, optionally inside one transaction. On the first
// failing statement the transaction is rolled back and the error reads "{driver error}\n\n{statement}"; a
// failing BEGIN or COMMIT reports the driver's error alone. The session settings a SQL file changes
// (DriverOps::keep_session_settings) are put back before the lock goes, however the batch ended. Returns the
// statements. `progress`, when given, receives the statements done and in all after each statement.
Result<std::vector<std::string>> run_statement_batch(
    Session& session, const std::vector<std::string>& statements, bool transaction,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {});

// Copies the description; takes only the schema lock, so it answers while a statement runs (the transaction
// state is the one the last command left).
SessionInfo describe_session(const Session& session);

// Driver-level operations on a client whose connection lock the caller holds.
Result<std::vector<QueryResult>> client_execute(DbClient& client, std::string_view sql);
Result<TextRows> client_query_rows(DbClient& client, std::string_view sql);
Status client_execute_discard(DbClient& client, std::string_view sql);

inline constexpr std::chrono::milliseconds kKeepAliveInterval{30'000};

// Starts the session's keep-alive task: every `interval` it runs "SELECT 1" when the connection is not in use
// (a busy connection skips the cycle, nothing queues behind it). Holds the session only weakly and ends when
// the session is gone.
void start_session_keepalive(const std::shared_ptr<Session>& session,
                             std::chrono::milliseconds interval = kKeepAliveInterval);

// Keep-alive cycles of a session so far, for tests: probes sent and cycles skipped because the connection
// was busy.
struct KeepAliveCounts {
  unsigned probes = 0;
  unsigned skipped = 0;
};
KeepAliveCounts keepalive_counts(const Session& session);

}  // namespace tabulo
