/*
 * Lets a statement reach run_read_only after two refusals are ruled out, first under the guard's
 * fixed rules and then under the server's own tokenising; a refusal's message becomes the error.
 */
#include "db/query/execute_readonly.h"

#include "db/query/read_only_guard.h"
#include "db/query/read_only_run.h"
#include "db/session.h"

namespace tabulo {

Result<std::vector<QueryResult>> execute_readonly(Session& session, const std::string& sql) {
  const std::string statement = read_only_statement_text(sql);
  if (auto refusal = check_read_only(session.driver(), statement)) return fail(*refusal);
  if (auto refusal = check_read_only_as_server(session.driver(), statement)) return fail(*refusal);
  return run_read_only(session, statement);
}

}  // namespace tabulo
