#pragma once
// The PostgreSQL connection and runner (libpq). Every value is read in the server's text form through the
// simple query protocol; every failure becomes one message text:
//   server errors   "ERROR: {message}" [+ "\nDETAIL: {detail}"] [+ "\nHINT: {hint}"]
//   other failures  "{what failed}: {cause}", and exactly "connection closed" once the connection has ended.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/query_result.h"
#include "profiles/connection_config.h"
#include "util/result.h"

struct pg_conn;
struct pg_result;

namespace tabulo {

struct PgReadOnlyFacts;

// One open connection. Used by one caller at a time (the session's connection lock); releasing it closes
// the connection.
class PgClient {
 public:
  PgClient() = default;
  explicit PgClient(pg_conn* conn);
  PgClient(PgClient&& other) noexcept;
  PgClient& operator=(PgClient&& other) noexcept;
  PgClient(const PgClient&) = delete;
  PgClient& operator=(const PgClient&) = delete;
  ~PgClient();

  bool is_open() const { return conn_ != nullptr; }
  // Names of the non-built-in types met on this connection, by OID.
  std::unordered_map<unsigned, std::string>& type_cache() { return type_cache_; }
  // What the read-only check learnt of this server's own functions, read once per connection
  // (db/pg/pg_read_only.cpp).
  std::shared_ptr<PgReadOnlyFacts>& read_only_facts() { return read_only_facts_; }

 private:
  // The library's handle, for this driver's own code only (db/pg/pg_native.h).
  friend pg_conn* native_handle(const PgClient& client);
  pg_conn* conn_ = nullptr;
  std::unordered_map<unsigned, std::string> type_cache_;
  std::shared_ptr<PgReadOnlyFacts> read_only_facts_;
};

// Opens a connection from the profile (already pointed at the tunnel's local end when tunnelled). Every libpq
// setting is given explicitly, so nothing comes from the environment, ~/.pgpass or ~/.postgresql. When
// `tls_host` is not empty the TCP connection goes to the profile's host and port while TLS verification
// and SNI use `tls_host` (the real server name behind an SSH tunnel).
Result<PgClient> pg_connect(const ConnectionConfig& profile, const std::optional<std::string>& password,
                            const std::string& tls_host = {});

// Runs the text unchanged as one simple query; one QueryResult per result set, in order. Given a limit, a run
// that reads past it fails with result_limit_error(): the server is asked to cancel and the rows still
// arriving are dropped, so memory stays near the limit.
Result<std::vector<QueryResult>> pg_execute(PgClient& client, std::string_view sql, const ResultLimit* limit = nullptr);

// In pipeline mode: reads the results of the pipeline's next query (an execution already sent) row by row, as
// pg_execute does.
Result<std::vector<QueryResult>> pg_read_pipelined_results(PgClient& client, const ResultLimit* limit);

// The rows of the last result set, each widened to at least 16 cells.
Result<TextRows> pg_query_rows(PgClient& client, std::string_view sql);

// Runs the text as one simple query and ignores its rows and command results; the first error fails it.
Status pg_execute_discard(PgClient& client, std::string_view sql);

// Whether the connection is still open. Reads what the server sent meanwhile first, so a connection the
// server has ended is seen as closed before anything asks it for its state.
bool pg_connection_open(PgClient& client);

// The text of a failed statement's result (null when libpq gave none): the server's error in the "ERROR:"
// form, else the failure of the connection.
std::string pg_result_error_text(PgClient& client, const pg_result* result);

// The connection-failure message for libpq's connect error text (exposed for tests).
std::string pg_connect_error_text(std::string_view libpq_message, bool needs_password);

}  // namespace tabulo
