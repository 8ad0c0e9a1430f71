#include "db/mysql/mysql_client.h"

#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "db/mysql/mysql_native.h"
#include "db/sql_quote.h"
#include "db/tls_roots.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

constexpr unsigned long kClientFlags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;

// Authentication plug-ins the client may use. The ones that send the password as it is typed
// (mysql_clear_password, and dialog as PAM uses it) are allowed only where TLS is certain before the password
// goes out: "verify-full", for which the connector refuses a server without TLS before authenticating. In the
// other modes the connector goes on without TLS when the server offers none, and the TLS check below comes
// only after authentication.
constexpr const char* kAuthWithoutTls =
    "mysql_native_password,mysql_old_password,caching_sha2_password,sha256_password,client_ed25519,"
    "auth_gssapi_client,parsec";
constexpr const char* kAuthWithTls =
    "mysql_native_password,mysql_old_password,caching_sha2_password,sha256_password,client_ed25519,"
    "auth_gssapi_client,parsec,mysql_clear_password,dialog";

void library_init() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool is_client_error(unsigned code) { return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000); }

std::string error_text(MYSQL* m) {
  const unsigned code = mysql_errno(m);
  const std::string message = utf8_lossy(mysql_error(m));
  if (code == 0 || is_client_error(code)) return message;
  return "ERROR " + std::to_string(code) + " (" + mysql_sqlstate(m) + "): " + message;
}

struct Attempt {
  MYSQL* conn = nullptr;
  bool timed_out = false;
  std::string error;
};

void abandon(MYSQL* m) {
  // The handshake may be half done; shutting the socket first keeps the close from waiting on the server.
  const my_socket fd = mysql_get_socket(m);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  mysql_close(m);
}

Attempt connect_once(const ConnectionConfig& profile, const std::optional<std::string>& password, bool tls,
                     std::chrono::steady_clock::time_point deadline) {
  Attempt out;
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    out.error = "out of memory";
    return out;
  }
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned int local_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  my_bool reconnect = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &reconnect);
  unsigned int connect_timeout = 10;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  const bool tls_certain = tls && profile.ssl_mode == SslMode::VerifyFull;
  mysql_options(m, MARIADB_OPT_RESTRICTED_AUTH, tls_certain ? kAuthWithTls : kAuthWithoutTls);
  if (tls) {
    my_bool enforce = 1;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    my_bool verify = profile.ssl_mode == SslMode::VerifyFull ? 1 : 0;
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    if (verify != 0) {
      const std::string roots = trusted_roots_file();
      mysql_options(m, MYSQL_OPT_SSL_CA, roots.c_str());
    }
  }

  const std::string host = profile.host.empty() ? std::string("127.0.0.1") : profile.host;
  const std::string user = profile.user.empty() ? std::string(driver_info(Driver::Mysql).default_user) : profile.user;
  // No password is sent as the empty one: a null pointer would make the connector read MYSQL_PWD instead.
  const char* pw = password && !password->empty() ? password->c_str() : "";
  const char* db = profile.database.empty() ? nullptr : profile.database.c_str();
  const unsigned port = profile.port == 0 ? driver_info(Driver::Mysql).default_port : profile.port;

  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(&ret, m, host.c_str(), user.c_str(), pw, db, port, nullptr, kClientFlags);
  while (status != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      abandon(m);
      out.timed_out = true;
      return out;
    }
    auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
      wait_ms = std::min<long long>(wait_ms, mysql_get_timeout_value_ms(m));
    }
    pollfd pfd{};
    pfd.fd = mysql_get_socket(m);
    if ((status & MYSQL_WAIT_READ) != 0) pfd.events |= POLLIN;
    if ((status & MYSQL_WAIT_WRITE) != 0) pfd.events |= POLLOUT;
    if ((status & MYSQL_WAIT_EXCEPT) != 0) pfd.events |= POLLPRI;
    const int rc = poll(&pfd, 1, static_cast<int>(wait_ms));
    int ready = 0;
    if (rc == 0) {
      if (std::chrono::steady_clock::now() >= deadline) continue;
      ready = MYSQL_WAIT_TIMEOUT;
    } else if (rc > 0) {
      if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready |= MYSQL_WAIT_READ;
      if ((pfd.revents & (POLLOUT | POLLERR)) != 0) ready |= MYSQL_WAIT_WRITE;
      if ((pfd.revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
    } else {
      continue;  // interrupted
    }
    status = mysql_real_connect_cont(&ret, m, ready);
  }
  if (ret == nullptr) {
    out.error = error_text(m);
    mysql_close(m);
    return out;
  }
  if (tls && mysql_get_ssl_cipher(m) == nullptr) {
    // The connector continues in plain text when the server offers no TLS; a TLS attempt must not.
    out.error = "TLS/SSL error: SSL is required, but the server does not support it";
    mysql_close(m);
    return out;
  }
  out.conn = m;
  return out;
}

struct ResDeleter {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

// Bytes without a character set (BINARY, VARBINARY, the BLOBs and spatial values) that text could not hold
// exactly; they reach the page as "0x" and their hexadecimal digits, which row changes write back as X'…'.
// BIT values, the bytes of a number, reach it as that number in decimal.
bool binary_field(const MYSQL_FIELD& f) {
  constexpr unsigned kBinaryCharset = 63;
  // An ENUM or SET of the binary character set is still written back as its member's text.
  if ((f.flags & (ENUM_FLAG | SET_FLAG)) != 0) return false;
  switch (f.type) {
    case MYSQL_TYPE_GEOMETRY:
      return true;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return f.charsetnr == kBinaryCharset;
    default:
      return false;
  }
}

// What a run has read, against its limit.
struct LimitCount {
  const ResultLimit* limit = nullptr;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  bool over = false;
};

// Reads one result set row by row as it arrives, converting each row while the next is on its way. A read
// error (a dropped connection, a failing later statement) is left in the connection for the caller. Once the
// limit is passed nothing more is kept; freeing the result reads and drops the rows still on their way.
QueryResult read_result_set(MYSQL_RES* res, LimitCount& count) {
  QueryResult q;
  const unsigned n = mysql_num_fields(res);
  const MYSQL_FIELD* fields = mysql_fetch_fields(res);
  q.columns.reserve(n);
  std::vector<bool> binary(n);
  std::vector<bool> bits(n);
  for (unsigned i = 0; i < n; ++i) {
    binary[i] = binary_field(fields[i]);
    bits[i] = fields[i].type == MYSQL_TYPE_BIT;
    q.columns.push_back(ColumnMeta{utf8_lossy(std::string_view(fields[i].name, fields[i].name_length)),
                                   mysql_column_type_name(fields[i].type)});
  }
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* len = mysql_fetch_lengths(res);
    if (count.limit != nullptr) {
      for (unsigned i = 0; i < n; ++i) count.bytes += len[i];
      if (count.limit->passed_by(++count.rows, count.bytes)) {
        count.over = true;
        break;
      }
    }
    q.rows.begin_row();
    for (unsigned i = 0; i < n; ++i) {
      if (row[i] == nullptr) {
        q.rows.add_null();
      } else if (binary[i] || (bits[i] && len[i] > 8)) {
        q.rows.add_cell("0x" + hex_upper(std::string_view(row[i], len[i])));
      } else if (bits[i]) {
        std::uint64_t number = 0;
        for (unsigned long b = 0; b < len[i]; ++b) number = (number << 8) | static_cast<unsigned char>(row[i][b]);
        q.rows.add_cell(std::to_string(number));
      } else {
        q.rows.add_cell_lossy(std::string_view(row[i], len[i]));
      }
    }
  }
  return q;
}

// Runs the text and hands every result set to `on_set` (null for a statement without columns).
template <class OnSet>
Status run_query(MysqlClient& client, std::string_view sql, OnSet on_set) {
  MYSQL* m = native_handle(client);
  if (m == nullptr) return fail("MySQL server has gone away");
  if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return fail(error_text(m));
  while (true) {
    std::unique_ptr<MYSQL_RES, ResDeleter> res(mysql_use_result(m));
    if (res) {
      on_set(res.get(), m);
      if (mysql_errno(m) != 0) return fail(error_text(m));
    } else if (mysql_field_count(m) == 0) {
      on_set(nullptr, m);
    } else {
      return fail(error_text(m));
    }
    res.reset();
    const int next = mysql_next_result(m);
    if (next > 0) return fail(error_text(m));
    if (next < 0) break;
  }
  return {};
}

std::string float_text(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[512];
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::fixed)
                                  : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

MysqlClient::MysqlClient(MysqlClient&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), read_only_facts_(std::move(other.read_only_facts_)) {}
MysqlClient& MysqlClient::operator=(MysqlClient&& other) noexcept {
  if (this != &other) {
    if (conn_ != nullptr) mysql_close(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    read_only_facts_ = std::move(other.read_only_facts_);
  }
  return *this;
}
MysqlClient::~MysqlClient() {
  if (conn_ != nullptr) mysql_close(conn_);
}

Result<MysqlClient> mysql_connect(const ConnectionConfig& profile, const std::optional<std::string>& password,
                                  std::chrono::steady_clock::time_point deadline) {
  library_init();
  const bool tls_first = profile.ssl_mode != SslMode::Disable;
  Attempt a = connect_once(profile, password, tls_first, deadline);
  if (a.conn != nullptr) return MysqlClient(a.conn);
  if (a.timed_out) return fail("connection timed out");
  if (profile.ssl_mode != SslMode::Prefer) return fail(std::move(a.error));
  // "prefer": any failure of the TLS attempt is followed by a plain attempt on a new connection.
  Attempt b = connect_once(profile, password, false, deadline);
  if (b.conn != nullptr) return MysqlClient(b.conn);
  if (b.timed_out) return fail("connection timed out");
  return fail(std::move(b.error));
}

Result<std::vector<QueryResult>> mysql_execute(MysqlClient& client, std::string_view sql, const ResultLimit* limit) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<QueryResult> results;
  LimitCount count{limit};
  Status st = run_query(client, sql, [&](MYSQL_RES* res, MYSQL* m) {
    if (count.over) return;
    if (res != nullptr) {
      results.push_back(read_result_set(res, count));
    } else {
      const my_ulonglong n = mysql_affected_rows(m);
      results.push_back(QueryResult{{}, {}, n == static_cast<my_ulonglong>(-1) ? 0 : n, 0});
    }
  });
  if (count.over) return fail(result_limit_error(*limit));
  if (!st.ok()) return std::move(st).take_error();
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto& r : results) r.elapsed_ms = elapsed_ms;
  return results;
}

MysqlBatchOutcome mysql_execute_batch(MysqlClient& client, std::string_view sql, std::size_t bounded,
                                      const ResultLimit& limit) {
  const auto start = std::chrono::steady_clock::now();
  MysqlBatchOutcome out;
  MYSQL* m = native_handle(client);
  if (m == nullptr) {
    out.error = "MySQL server has gone away";
    return out;
  }
  if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    out.error = error_text(m);
    return out;
  }
  while (true) {
    LimitCount count{out.results.size() == bounded ? &limit : nullptr};
    std::unique_ptr<MYSQL_RES, ResDeleter> res(mysql_use_result(m));
    QueryResult q;
    if (res) {
      q = read_result_set(res.get(), count);
      // A statement can fail after its columns were sent, while its rows are read.
      if (mysql_errno(m) != 0) {
        out.error = error_text(m);
        return out;
      }
      res.reset();  // reads and drops what is still on its way past the limit
    } else if (mysql_field_count(m) == 0) {
      const my_ulonglong n = mysql_affected_rows(m);
      q.affected = n == static_cast<my_ulonglong>(-1) ? 0 : n;
    } else {
      out.error = error_text(m);
      return out;
    }
    if (count.over) {
      out.over_limit = true;
      q = QueryResult{};
    }
    out.results.push_back(std::move(q));
    const int next = mysql_next_result(m);
    if (next > 0) {
      out.error = error_text(m);
      return out;
    }
    if (next < 0) break;
  }
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto& r : out.results) r.elapsed_ms = elapsed_ms;
  return out;
}

Result<TextRows> mysql_query_rows(MysqlClient& client, std::string_view sql) {
  auto results = mysql_execute(client, sql);
  if (!results.ok()) return std::move(results).take_error();
  if (results->empty()) return TextRows{};
  return padded_rows(results->back().rows);
}

Status mysql_execute_discard(MysqlClient& client, std::string_view sql) {
  return run_query(client, sql, [](MYSQL_RES* res, MYSQL*) {
    if (res != nullptr) {
      while (mysql_fetch_row(res) != nullptr) {
      }
    }
  });
}

std::string mysql_column_type_name(unsigned code) {
  switch (code) {
    case 0: return "DECIMAL";
    case 1: return "TINY";
    case 2: return "SHORT";
    case 3: return "LONG";
    case 4: return "FLOAT";
    case 5: return "DOUBLE";
    case 6: return "NULL";
    case 7: return "TIMESTAMP";
    case 8: return "LONGLONG";
    case 9: return "INT24";
    case 10: return "DATE";
    case 11: return "TIME";
    case 12: return "DATETIME";
    case 13: return "YEAR";
    case 14: return "NEWDATE";
    case 15: return "VARCHAR";
    case 16: return "BIT";
    case 17: return "TIMESTAMP2";
    case 18: return "DATETIME2";
    case 19: return "TIME2";
    case 20: return "TYPED_ARRAY";
    case 242: return "VECTOR";
    case 243: return "UNKNOWN";
    case 245: return "JSON";
    case 246: return "NEWDECIMAL";
    case 247: return "ENUM";
    case 248: return "SET";
    case 249: return "TINY_BLOB";
    case 250: return "MEDIUM_BLOB";
    case 251: return "LONG_BLOB";
    case 252: return "BLOB";
    case 253: return "VAR_STRING";
    case 254: return "STRING";
    case 255: return "GEOMETRY";
    default: return "UNKNOWN";
  }
}

TextCell mysql_value_text(const MysqlValue& value) {
  char buf[64];
  return std::visit(
      [&](const auto& v) -> TextCell {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<V, MysqlBytes>) {
          return utf8_lossy(v.bytes);
        } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, float>) {
          return float_text(v, true);
        } else if constexpr (std::is_same_v<V, double>) {
          return float_text(v, false);
        } else if constexpr (std::is_same_v<V, MysqlDateTime>) {
          std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", v.year, v.month, v.day, v.hour, v.minute,
                        v.second);
          std::string out = buf;
          if (v.microsecond != 0) {
            std::snprintf(buf, sizeof buf, ".%06u", v.microsecond);
            out += buf;
          }
          return out;
        } else {
          std::snprintf(buf, sizeof buf, "%s%02llu:%02u:%02u", v.negative ? "-" : "",
                        static_cast<unsigned long long>(v.days) * 24 + v.hours, v.minutes, v.seconds);
          std::string out = buf;
          if (v.microseconds != 0) {
            std::snprintf(buf, sizeof buf, ".%06u", v.microseconds);
            out += buf;
          }
          return out;
        }
      },
      value);
}

}  // namespace tabulo
