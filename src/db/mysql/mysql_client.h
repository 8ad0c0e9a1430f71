#pragma once
// The MySQL/MariaDB connection and runner (MariaDB Connector/C). Always TCP, several statements and result
// sets per call, LOCAL INFILE off; every value is read in the server's text form. Failures are one text:
//   server errors  "ERROR {code} ({sqlstate}): {message}"
//   client errors  the client library's own description.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/query_result.h"
#include "profiles/connection_config.h"
#include "util/result.h"

struct st_mysql;

namespace tabulo {

// One open connection; used by one caller at a time; releasing it closes the connection.
class MysqlClient {
 public:
  MysqlClient() = default;
  explicit MysqlClient(st_mysql* conn) : conn_(conn) {}
  MysqlClient(MysqlClient&& other) noexcept;
  MysqlClient& operator=(MysqlClient&& other) noexcept;
  MysqlClient(const MysqlClient&) = delete;
  MysqlClient& operator=(const MysqlClient&) = delete;
  ~MysqlClient();

  bool is_open() const { return conn_ != nullptr; }

 private:
  // The library's handle, for this driver's own code only (db/mysql/mysql_native.h).
  friend st_mysql* native_handle(const MysqlClient& client);
  st_mysql* conn_ = nullptr;
};

// Connects by the profile's TLS mode ("prefer" tries TLS, then plain over a new connection). Both attempts
// together must finish before `deadline`; otherwise the attempt is abandoned with "connection timed out".
Result<MysqlClient> mysql_connect(const ConnectionConfig& profile, const std::optional<std::string>& password,
                                  std::chrono::steady_clock::time_point deadline);

// Runs the text unchanged; one QueryResult per result set or statement, in the server's order. Given a limit,
// a run that reads past it fails with result_limit_error(); the rows still on their way are read and dropped.
Result<std::vector<QueryResult>> mysql_execute(MysqlClient& client, std::string_view sql,
                                               const ResultLimit* limit = nullptr);

// The rows of the last result set, each widened to at least 16 cells.
Result<TextRows> mysql_query_rows(MysqlClient& client, std::string_view sql);

// Runs the text and reads and discards every result set; the first error fails it.
Status mysql_execute_discard(MysqlClient& client, std::string_view sql);

// The protocol column type's name without its "MYSQL_TYPE_" prefix ("LONG", "VAR_STRING", …).
std::string mysql_column_type_name(unsigned type_code);

// A value as the client library may deliver it, and its cell text.
struct MysqlDateTime {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
struct MysqlTime {
  bool negative = false;
  unsigned days = 0, hours = 0, minutes = 0, seconds = 0, microseconds = 0;
};
struct MysqlBytes {
  std::string bytes;
};
using MysqlValue =
    std::variant<std::monostate, MysqlBytes, std::int64_t, std::uint64_t, float, double, MysqlDateTime, MysqlTime>;
TextCell mysql_value_text(const MysqlValue& value);

}  // namespace tabulo
