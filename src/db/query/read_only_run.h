#pragma once
// The server half of the read-only path: one statement, proven to be a single statement that returns rows,
// run inside a read-only transaction under time limits and always rolled back.

#include <string_view>
#include <vector>

#include "db/query_result.h"
#include "db/session.h"
#include "util/result.h"

namespace tabulo {

inline constexpr const char* kOpenTransactionRefusal =
    "A transaction is open in this session; commit or roll it back before running a read-only query";
inline constexpr const char* kNoResultSetRefusal = "Not a read-only query (it returns no result set)";

// Takes the session's connection lock for the whole run. `statement` has passed the textual checks.
Result<std::vector<QueryResult>> run_read_only(Session& session, std::string_view statement);

}  // namespace tabulo
