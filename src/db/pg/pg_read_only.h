#pragma once
// The server half of the read-only path on PostgreSQL (the design is in src/db/README.md): the statement is
// prepared inside a read-only transaction with the server printing its rewritten query tree, the tree is
// checked against what the server shipped with, and only then is the prepared statement run, its rows bounded,
// and the transaction rolled back. Nothing is created on the server and no trigger fires, so it works on a
// hot standby and for a role without the TEMPORARY privilege.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "db/pg/pg_client.h"
#include "db/query_result.h"
#include "util/result.h"

namespace tabulo {

// Runs one statement that passed the textual checks. The caller holds the connection lock.
Result<std::vector<QueryResult>> pg_run_read_only(PgClient& client, std::string_view statement,
                                                  const ResultLimit& limit);

// Where the statement that an EXPLAIN shows begins: after "explain" and either its options in parentheses
// (plain words, numbers and commas only) or VERBOSE. None for any other form.
std::optional<std::size_t> pg_explain_target(std::string_view statement);

}  // namespace tabulo
