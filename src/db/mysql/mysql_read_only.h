#pragma once
// The server half of the read-only path on MySQL and MariaDB (the design is in src/db/README.md).

#include <string_view>
#include <vector>

#include "db/db_client.h"
#include "db/query_result.h"
#include "db/schema/records.h"
#include "util/result.h"

namespace tabulo {

// Runs one statement that passed the textual checks. The caller holds the connection lock.
Result<std::vector<QueryResult>> mysql_run_read_only(DbClient& client, Dialect dialect, std::string_view statement,
                                                     const ResultLimit& limit);

}  // namespace tabulo
