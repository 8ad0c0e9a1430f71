#include "db/query/process.h"

#include "util/numbers.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {

std::string process_list_sql(Driver driver) {
  if (driver == Driver::Mysql) return "SHOW FULL PROCESSLIST";
  return "SELECT pid, usename, datname, client_addr, state, now() - query_start AS duration, query FROM "
         "pg_stat_activity ORDER BY query_start DESC NULLS LAST";
}

Result<std::string> kill_statement(Driver driver, std::string_view pid) {
  const auto n = parse_i64(trim_unicode_whitespace(pid));
  if (!n) return fail("invalid process id: " + std::string(pid));
  if (driver == Driver::Mysql) return "KILL " + std::to_string(*n);
  return "SELECT pg_terminate_backend(" + std::to_string(*n) + ")";
}

}  // namespace tabulo
