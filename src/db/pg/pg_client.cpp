#include "db/pg/pg_client.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>

#include "db/pg/pg_native.h"
#include "db/pg/pg_types.h"
#include "db/tls_roots.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

// libpq takes a default from a PG* environment variable for every setting that a connection leaves out,
// and sends PGDATESTYLE, PGTZ and PGGEQO to the server by itself. Connections here give every setting, so
// these variables are removed from the process environment before main runs, while no other thread exists.
[[maybe_unused]] const bool kEnvironmentCleared = [] {
  static const char* const kVariables[] = {
      "PGHOST",          "PGHOSTADDR",        "PGPORT",           "PGDATABASE",         "PGUSER",
      "PGPASSWORD",      "PGPASSFILE",        "PGCHANNELBINDING", "PGSERVICE",          "PGSERVICEFILE",
      "PGOPTIONS",       "PGAPPNAME",         "PGSSLMODE",        "PGREQUIRESSL",       "PGSSLCOMPRESSION",
      "PGSSLCERT",       "PGSSLKEY",          "PGSSLROOTCERT",    "PGSSLCRL",           "PGSSLCRLDIR",
      "PGSSLSNI",        "PGREQUIREPEER",     "PGSSLMINPROTOCOLVERSION",                "PGSSLMAXPROTOCOLVERSION",
      "PGGSSENCMODE",    "PGKRBSRVNAME",      "PGGSSLIB",         "PGCONNECT_TIMEOUT",  "PGCLIENTENCODING",
      "PGTARGETSESSIONATTRS", "PGDATESTYLE",  "PGTZ",             "PGGEQO",             "PGSYSCONFDIR",
      "PGSSLPASSWORD",   "PGREQUIREAUTH",     "PGSSLCERTMODE",    "PGLOAD_BALANCE_HOSTS",
  };
  for (const char* name : kVariables) unsetenv(name);
  return true;
}();

// A path that can never name a file: /dev/null is not a folder. Given for the certificate, key, revocation
// and password files so that none is read from the home folder.
constexpr const char* kNoFile = "/dev/null/tabulo-none";

void ignore_notice(void*, const char*) {}

const char* ssl_mode_text(SslMode m) {
  switch (m) {
    case SslMode::Disable: return "disable";
    case SslMode::Prefer: return "prefer";
    case SslMode::Require: return "require";
    case SslMode::VerifyFull: return "verify-full";
  }
  return "prefer";
}

std::string_view first_line(std::string_view s) {
  const auto nl = s.find('\n');
  if (nl != std::string_view::npos) s = s.substr(0, nl);
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// A server error as libpq writes it into a connect failure: "FATAL:  message\nDETAIL:  …\nHINT:  …".
std::optional<std::string> server_error_from_text(std::string_view text) {
  static const std::string_view kSeverities[] = {"FATAL:  ", "ERROR:  ", "PANIC:  "};
  std::string_view rest;
  for (auto sev : kSeverities) {
    if (starts_with(text, sev)) rest = text.substr(sev.size());
  }
  if (rest.empty()) return std::nullopt;
  std::string out = "ERROR: ";
  std::string_view line;
  bool first = true;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (first) {
      out += line;
      first = false;
    } else if (starts_with(line, "DETAIL:  ")) {
      out += "\nDETAIL: ";
      out += line.substr(9);
    } else if (starts_with(line, "HINT:  ")) {
      out += "\nHINT: ";
      out += line.substr(7);
    }
  }
  return out;
}

// The text of a failed statement: the server's own error in the "ERROR:" form, else the failure of the
// connection.
std::string result_error_text(PGconn* conn, const PGresult* r) {
  if (r != nullptr && PQresultErrorField(r, PG_DIAG_SEVERITY) != nullptr) {
    std::string out = "ERROR: ";
    if (const char* m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) out += m;
    if (const char* d = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) {
      out += "\nDETAIL: ";
      out += d;
    }
    if (const char* h = PQresultErrorField(r, PG_DIAG_MESSAGE_HINT)) {
      out += "\nHINT: ";
      out += h;
    }
    return out;
  }
  if (PQstatus(conn) == CONNECTION_BAD) return "connection closed";
  const char* msg = r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn);
  return "error communicating with the server: " + std::string(first_line(msg != nullptr ? msg : ""));
}

// True while the connection is open. Reads whatever the server sent meanwhile, so a connection that the
// server has ended (terminated backend, server shut down) is seen as closed before a new request goes out.
bool connection_alive(PGconn* conn) {
  if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) return false;
  // An idle connection may hold the server's last words (a FATAL error, then the end of the stream): read
  // and parse them until nothing more is waiting. Stray errors of an idle connection go to the (silent)
  // notice processor.
  for (int i = 0; i < 16 && PQstatus(conn) != CONNECTION_BAD; ++i) {
    pollfd p{PQsocket(conn), POLLIN, 0};
    if (p.fd < 0 || poll(&p, 1, 0) <= 0) break;
    if (PQconsumeInput(conn) == 0) break;
    (void)PQisBusy(conn);
    while (PGnotify* n = PQnotifies(conn)) PQfreemem(n);
  }
  return PQstatus(conn) != CONNECTION_BAD;
}

// The count of a command tag: its last word read as an unsigned 64-bit number, else 0.
std::uint64_t tag_count(const char* tag) {
  std::string_view t = tag != nullptr ? tag : "";
  const auto sp = t.rfind(' ');
  std::string_view word = sp == std::string_view::npos ? t : t.substr(sp + 1);
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc{} || ptr != word.data() + word.size() || word.empty()) return 0;
  return n;
}

// Collects the results of the query sent last (in pipeline mode: of the pipeline's next query). COPY
// exchanges are refused but finished, so the connection stays usable. Returns the first failure.
template <class OnResult>
std::optional<std::string> collect_results(PGconn* conn, OnResult on_result) {
  std::optional<std::string> error;
  while (PGresult* raw = PQgetResult(conn)) {
    PgResultPtr r(raw);
    switch (PQresultStatus(raw)) {
      case PGRES_COPY_OUT: {
        char* buf = nullptr;
        while (PQgetCopyData(conn, &buf, 0) > 0) PQfreemem(buf);
        if (!error) error = "unexpected message from server";
        break;
      }
      case PGRES_COPY_IN:
      case PGRES_COPY_BOTH:
        PQputCopyEnd(conn, "copy data from the client is not supported");
        if (!error) error = "unexpected message from server";
        break;
      case PGRES_TUPLES_OK:
      case PGRES_SINGLE_TUPLE:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        if (!error) on_result(r);
        break;
      default:
        if (!error) error = result_error_text(conn, raw);
        break;
    }
    if (PQstatus(conn) == CONNECTION_BAD && !error) error = "connection closed";
  }
  return error;
}

// Sends one simple query and collects its results.
template <class OnResult>
std::optional<std::string> run_simple_query(PGconn* conn, std::string_view sql, bool single_rows, OnResult on_result) {
  if (!connection_alive(conn)) return std::string("connection closed");
  if (sql.find('\0') != std::string_view::npos) {
    // The protocol ends a query at its first NUL; sending the rest would silently run a different text.
    return std::string("error encoding message to server: string contains embedded null");
  }
  const std::string text(sql);
  if (PQsendQuery(conn, text.c_str()) == 0) return result_error_text(conn, nullptr);
  // Rows one by one: each is converted while the next is on its way, and the server's copy of a large result
  // is never held whole.
  if (single_rows) PQsetSingleRowMode(conn);
  return collect_results(conn, on_result);
}

std::vector<ColumnMeta> column_meta(const PGresult* r) {
  const int n = PQnfields(r);
  std::vector<ColumnMeta> cols;
  cols.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cols.push_back(ColumnMeta{utf8_lossy(PQfname(r, i)), {}});
  return cols;
}

void append_rows(ResultRows& rows, const PGresult* r) {
  const int nrows = PQntuples(r);
  const int ncols = PQnfields(r);
  std::size_t bytes = 0;
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) bytes += static_cast<std::size_t>(PQgetlength(r, i, j));
  }
  if (nrows > 1) {
    rows.reserve(rows.size() + static_cast<std::size_t>(nrows),
                 rows.cell_count() + static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols),
                 rows.byte_size() + bytes);
  }
  for (int i = 0; i < nrows; ++i) {
    rows.begin_row();
    for (int j = 0; j < ncols; ++j) {
      if (PQgetisnull(r, i, j) != 0) {
        rows.add_null();
      } else {
        rows.add_cell_lossy(std::string_view(PQgetvalue(r, i, j), static_cast<std::size_t>(PQgetlength(r, i, j))));
      }
    }
  }
}

// Fills the type names of one result set from its column type OIDs: built-in names first, then names met
// before on this connection, then one catalogue lookup for the rest. Inside a transaction the user opened,
// the lookup runs in a savepoint of it, so that even a failed lookup leaves the transaction as it was.
void apply_type_names(PgClient& client, std::vector<ColumnMeta>& cols, const std::vector<unsigned>& oids) {
  auto& cache = client.type_cache();
  std::vector<unsigned> unknown;
  for (unsigned oid : oids) {
    if (builtin_pg_type_name(oid).empty() && !cache.contains(oid) &&
        std::find(unknown.begin(), unknown.end(), oid) == unknown.end()) {
      unknown.push_back(oid);
    }
  }
  PGconn* conn = native_handle(client);
  const PGTransactionStatusType state = PQtransactionStatus(conn);
  if (!unknown.empty() && (state == PQTRANS_IDLE || state == PQTRANS_INTRANS)) {
    std::string sql = "SELECT oid::pg_catalog.int8, typname FROM pg_catalog.pg_type WHERE oid IN (";
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      if (i > 0) sql += ',';
      sql += std::to_string(unknown[i]);
    }
    sql += ')';
    const bool in_transaction = state == PQTRANS_INTRANS;
    if (in_transaction) sql = "SAVEPOINT tabulo_type_names; " + sql + "; RELEASE SAVEPOINT tabulo_type_names";
    std::vector<PgResultPtr> results;
    auto keep = [&](PgResultPtr& r) {
      if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) results.push_back(std::move(r));
    };
    const bool failed = run_simple_query(conn, sql, false, keep).has_value();
    if (failed && in_transaction && PQtransactionStatus(conn) == PQTRANS_INERROR) {
      (void)run_simple_query(conn, "ROLLBACK TO SAVEPOINT tabulo_type_names; RELEASE SAVEPOINT tabulo_type_names",
                             false, [](PgResultPtr&) {});
    }
    if (!failed && results.size() == 1) {
      const PGresult* r = results[0].get();
      for (int i = 0; i < PQntuples(r); ++i) {
        cache[static_cast<unsigned>(std::strtoul(PQgetvalue(r, i, 0), nullptr, 10))] = utf8_lossy(PQgetvalue(r, i, 1));
      }
    }
  }
  for (std::size_t i = 0; i < cols.size() && i < oids.size(); ++i) {
    std::string_view name = builtin_pg_type_name(oids[i]);
    if (!name.empty()) {
      cols[i].type_name = name;
    } else if (auto it = cache.find(oids[i]); it != cache.end()) {
      cols[i].type_name = it->second;
    }
  }
}

}  // namespace

std::string_view builtin_pg_type_name(unsigned oid) {
  auto types = builtin_pg_types();
  auto it = std::lower_bound(types.begin(), types.end(), oid,
                             [](const BuiltinPgType& t, unsigned o) { return t.oid < o; });
  return it != types.end() && it->oid == oid ? it->name : std::string_view{};
}

PgClient::PgClient(pg_conn* conn) : conn_(conn) {}
PgClient::PgClient(PgClient&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      type_cache_(std::move(other.type_cache_)),
      read_only_facts_(std::move(other.read_only_facts_)) {}
PgClient& PgClient::operator=(PgClient&& other) noexcept {
  if (this != &other) {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    type_cache_ = std::move(other.type_cache_);
    read_only_facts_ = std::move(other.read_only_facts_);
  }
  return *this;
}
PgClient::~PgClient() {
  if (conn_ != nullptr) PQfinish(conn_);
}

std::string pg_result_error_text(PgClient& client, const pg_result* result) {
  return result_error_text(native_handle(client), result);
}

std::string pg_connect_error_text(std::string_view message, bool needs_password) {
  // libpq writes one "connection to server at … failed: " paragraph per attempt; the last one counts.
  static constexpr std::string_view kAttempt = "connection to server at ";
  std::string_view text = message;
  if (auto at = text.rfind(kAttempt); at != std::string_view::npos) {
    text = text.substr(at);
    if (auto colon = text.find(" failed: "); colon != std::string_view::npos) text = text.substr(colon + 9);
  } else if (auto on = text.rfind("connection to server on socket "); on != std::string_view::npos) {
    text = text.substr(on);
    if (auto colon = text.find(" failed: "); colon != std::string_view::npos) text = text.substr(colon + 9);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);

  if (auto server = server_error_from_text(text)) return *server;
  const std::string_view line = first_line(text);
  if (needs_password || contains(line, "no password supplied")) return "invalid configuration: password missing";
  if (contains(line, "timeout expired")) return "error connecting to server: connection timed out";
  if (contains(line, "server does not support SSL")) return "error performing TLS handshake: server does not support TLS";
  if (contains(line, "GSSAPI") || contains(line, "SSPI") || contains(line, "Kerberos") ||
      contains(line, "authentication method") || contains(line, "authentication request")) {
    return "authentication error: unsupported authentication method";
  }
  if (contains(line, "SCRAM") || contains(line, "channel binding") || contains(line, "server signature")) {
    return "authentication error: " + std::string(line);
  }
  if (contains(line, "SSL") || contains(line, "certificate") || contains(line, "TLS")) {
    return "error performing TLS handshake: " + std::string(line);
  }
  return "error connecting to server: " + std::string(line);
}

namespace {

Result<PgClient> connect_with_mode(const ConnectionConfig& profile, const std::optional<std::string>& password,
                                   const std::string& tls_host, const char* ssl_mode) {
  const DriverInfo& kind = driver_info(Driver::Postgres);
  const std::string host = profile.host.empty() ? std::string("127.0.0.1") : profile.host;
  const std::string user = profile.user.empty() ? std::string(kind.default_user) : profile.user;
  std::vector<std::pair<const char*, std::string>> settings;
  if (tls_host.empty()) {
    settings.emplace_back("host", host);
    settings.emplace_back("hostaddr", "");
  } else {
    settings.emplace_back("host", tls_host);
    settings.emplace_back("hostaddr", host);
  }
  settings.emplace_back("port", std::to_string(profile.port == 0 ? kind.default_port : profile.port));
  settings.emplace_back("user", user);
  if (password && !password->empty()) settings.emplace_back("password", *password);
  // Without a database the server opens the one named like the user; naming it keeps PGDATABASE and
  // service files out.
  settings.emplace_back("dbname", profile.database.empty() ? user : profile.database);
  settings.emplace_back("application_name", "Tabulo");
  settings.emplace_back("client_encoding", "UTF8");
  settings.emplace_back("connect_timeout", "10");
  settings.emplace_back("sslmode", ssl_mode);
  settings.emplace_back("sslrootcert", profile.ssl_mode == SslMode::VerifyFull ? trusted_roots_file() : kNoFile);
  settings.emplace_back("sslcert", kNoFile);
  settings.emplace_back("sslkey", kNoFile);
  settings.emplace_back("sslcrl", kNoFile);
  settings.emplace_back("sslcrldir", kNoFile);
  settings.emplace_back("sslsni", "1");
  settings.emplace_back("sslcompression", "0");
  settings.emplace_back("ssl_min_protocol_version", "TLSv1.2");
  settings.emplace_back("gssencmode", "disable");
  settings.emplace_back("passfile", kNoFile);
  settings.emplace_back("channel_binding", "prefer");
  settings.emplace_back("target_session_attrs", "any");

  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : settings) {
    if (v.empty()) continue;  // libpq would read an environment default for an empty value
    keys.push_back(k);
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);

  PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
  if (conn == nullptr) return fail("error connecting to server: out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string text = pg_connect_error_text(PQerrorMessage(conn), PQconnectionNeedsPassword(conn) != 0);
    PQfinish(conn);
    return fail(std::move(text));
  }
  // Notices (RAISE NOTICE and the like) are dropped; libpq would print them to standard error.
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return PgClient(conn);
}

}  // namespace

Result<PgClient> pg_connect(const ConnectionConfig& profile, const std::optional<std::string>& password,
                            const std::string& tls_host) {
  if (profile.ssl_mode != SslMode::Prefer) {
    return connect_with_mode(profile, password, tls_host, ssl_mode_text(profile.ssl_mode));
  }
  // "prefer": plain text only when the server declines TLS. libpq's own "prefer" would also fall back to plain
  // text after a failed handshake or a refusal over TLS, which an attacker on the path could provoke.
  auto tls = connect_with_mode(profile, password, tls_host, "require");
  if (tls.ok() || tls.error() != "error performing TLS handshake: server does not support TLS") return tls;
  return connect_with_mode(profile, password, tls_host, "disable");
}

namespace {

// Turns the results of one query into QueryResults as they arrive.
class ResultReader {
 public:
  ResultReader(PGconn* conn, const ResultLimit* limit) : conn_(conn), limit_(limit) {}

  void operator()(PgResultPtr& holder) {
    const PGresult* r = holder.get();
    switch (PQresultStatus(r)) {
      case PGRES_EMPTY_QUERY:
        results_.push_back(QueryResult{{}, {}, 0, 0});
        break;
      case PGRES_COMMAND_OK:
        results_.push_back(QueryResult{{}, {}, tag_count(PQcmdStatus(holder.get())), 0});
        break;
      case PGRES_SINGLE_TUPLE:
      case PGRES_TUPLES_OK:
        if (!open_) {
          results_.push_back(QueryResult{column_meta(r), {}, std::nullopt, 0});
          set_oids_.clear();
          for (int i = 0; i < PQnfields(r); ++i) set_oids_.push_back(PQftype(r, i));
          open_ = true;
        }
        if (within_limit(r)) append_rows(results_.back().rows, r);
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
          // The end of a set: its command tag gives the count of a set without columns.
          if (results_.back().columns.empty()) results_.back().affected = tag_count(PQcmdStatus(holder.get()));
          open_ = false;
        }
        break;
      default:
        break;
    }
  }

  // The results, or the first failure (the limit's message once the limit was passed).
  Result<std::vector<QueryResult>> finish(PgClient& client, std::optional<std::string> error,
                                          std::chrono::steady_clock::time_point start) {
    if (over_) return fail(result_limit_error(*limit_));
    if (error) return fail(std::move(*error));
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    for (auto& q : results_) q.elapsed_ms = elapsed_ms;
    if (results_.size() == 1 && !results_[0].columns.empty()) apply_type_names(client, results_[0].columns, set_oids_);
    return std::move(results_);
  }

 private:
  // Whether the rows of `r` fit within the limit. Once they do not, nothing more is kept and the server is
  // asked to stop; the rows still on their way are read and dropped.
  bool within_limit(const PGresult* r) {
    if (limit_ == nullptr) return true;
    if (over_) return false;
    std::uint64_t bytes = 0;
    for (int i = 0; i < PQntuples(r); ++i) {
      for (int j = 0; j < PQnfields(r); ++j) bytes += static_cast<std::uint64_t>(PQgetlength(r, i, j));
    }
    rows_ += static_cast<std::uint64_t>(PQntuples(r));
    bytes_ += bytes;
    if (!limit_->passed_by(rows_, bytes_)) return true;
    over_ = true;
    if (PGcancel* cancel = PQgetCancel(conn_)) {
      char message[256];
      (void)PQcancel(cancel, message, sizeof message);
      PQfreeCancel(cancel);
    }
    return false;
  }

  PGconn* conn_;
  const ResultLimit* limit_;
  std::vector<QueryResult> results_;
  std::vector<unsigned> set_oids_;
  bool open_ = false;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
  bool over_ = false;
};

}  // namespace

Result<std::vector<QueryResult>> pg_execute(PgClient& client, std::string_view sql, const ResultLimit* limit) {
  const auto start = std::chrono::steady_clock::now();
  ResultReader reader(native_handle(client), limit);
  auto error = run_simple_query(native_handle(client), sql, true, std::ref(reader));
  return reader.finish(client, std::move(error), start);
}

Result<std::vector<QueryResult>> pg_read_pipelined_results(PgClient& client, const ResultLimit* limit) {
  const auto start = std::chrono::steady_clock::now();
  PGconn* conn = native_handle(client);
  // The query heads the pipeline's queue once the results before it are read.
  PQsetSingleRowMode(conn);
  ResultReader reader(conn, limit);
  auto error = collect_results(conn, std::ref(reader));
  return reader.finish(client, std::move(error), start);
}

Result<TextRows> pg_query_rows(PgClient& client, std::string_view sql) {
  auto results = pg_execute(client, sql);
  if (!results.ok()) return std::move(results).take_error();
  if (results->empty()) return TextRows{};
  return padded_rows(results->back().rows);
}

Status pg_execute_discard(PgClient& client, std::string_view sql) {
  if (auto error = run_simple_query(native_handle(client), sql, false, [](PgResultPtr&) {})) {
    return fail(std::move(*error));
  }
  return {};
}

bool pg_connection_open(PgClient& client) { return connection_alive(native_handle(client)); }

}  // namespace tabulo
