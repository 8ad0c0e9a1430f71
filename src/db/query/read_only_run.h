#pragma once
// The server half of the read-only path: the session's driver proves the statement is a single statement that
// reads and calls nothing that could act, then runs it inside a read-only transaction under time limits, its
// result bounded, and always rolls back (DriverOps::run_read_only; db/read_only.h).

#include <string_view>
#include <vector>

#include "db/query_result.h"
#include "db/read_only.h"
#include "db/session.h"
#include "util/result.h"

namespace tabulo {

// Takes the session's connection lock for the whole run. `statement` has passed the textual checks.
Result<std::vector<QueryResult>> run_read_only(Session& session, std::string_view statement);

}  // namespace tabulo
