/*
 * Turns a process id given as text into the driver's kill statement and runs it on a session, and
 * hands out the driver's process list query.
 */
#include "db/query/process.h"

#include "db/driver_ops.h"
#include "db/session.h"
#include "util/numbers.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace tabulo {

std::string process_list_sql(Driver driver) {
  return driver_ops(driver).process_list_sql();
}

Result<std::string> kill_statement(Driver driver, std::string_view pid) {
  // The parsed number goes into the SQL, not the text: " 42 " gives 42, while "42 or 1" is
  // refused.
  const auto n = parse_i64(trim_unicode_whitespace(pid));
  if (!n) return fail("invalid process id: " + std::string(pid));
  return driver_ops(driver).kill_sql(*n);
}

Result<std::string> kill_process(Session& session, std::string_view pid) {
  auto statement = kill_statement(session.driver(), pid);
  if (!statement.ok()) return statement;
  // PostgreSQL's true or false (no such process) is not examined.
  auto results = session_query(session, statement.value());
  if (!results.ok()) return std::move(results).take_error();
  return statement;
}

}  // namespace tabulo
