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

// The core writes every statement in UTF-8 and reads it back as UTF-8; a session whose client character set
// was changed (by a profile's bootstrap or by text the user ran) would read the bytes differently, so that a
// quote the guard or the quoting took as part of a string could end it. Checks the session's client encoding
// and puts UTF-8 back; fails with a clear message when that cannot be done. The caller holds the connection
// lock.
Status ensure_client_utf8(DbClient& client);

// Takes the session's connection lock for the whole run. `statement` has passed the textual checks.
Result<std::vector<QueryResult>> run_read_only(Session& session, std::string_view statement);

}  // namespace tabulo
