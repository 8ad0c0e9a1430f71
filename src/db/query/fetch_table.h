#pragma once
// One page of a table: the rows, the total (exact, or the catalogue's estimate for a large unfiltered table)
// and the SELECT that produced them, written straight to JSON text.

#include <string>

#include "db/query/table_query.h"
#include "util/result.h"

namespace tabulo {

struct Session;

// The page as the compact JSON text of {"result","total","estimated","sql"}.
Result<std::string> fetch_table_json(Session& session, TableQuery query);

// One result's JSON text.
struct QueryResult;
std::string query_result_json(const QueryResult& result);

}  // namespace tabulo
