#pragma once
// Row changes run in one transaction, each UPDATE or DELETE required to touch exactly one row.

#include <string>
#include <vector>

#include "db/query/changes.h"
#include "util/result.h"

namespace tabulo {

struct Session;

// Builds every statement first (a change that cannot be written sends nothing), then runs them between
// BEGIN (START TRANSACTION) and COMMIT under one hold of the connection lock. A failing statement, or an
// UPDATE or DELETE that matched no row or more than one, rolls everything back; the reply is then the reason,
// a blank line and the statement. Returns the statements that ran.
Result<std::vector<std::string>> apply_changes(Session& session, const std::vector<Change>& changes);

// How many rows a statement that matched `rows` rows must be refused for, or nothing when it is one.
std::optional<std::string> row_count_refusal(std::size_t change_number, std::uint64_t rows);

}  // namespace tabulo
