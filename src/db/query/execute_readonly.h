#pragma once
// The read-only run of one statement: the textual checks, then the server's own preparation and a read-only
// transaction (see read_only_guard.h and read_only_run.h).

#include <string>
#include <vector>

#include "db/query_result.h"
#include "util/result.h"

namespace tabulo {

struct Session;

// Both textual checks run before the connection lock is taken: a refusal never waits for a busy session.
Result<std::vector<QueryResult>> execute_readonly(Session& session, const std::string& sql);

}  // namespace tabulo
