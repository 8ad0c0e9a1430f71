#pragma once
// The server process list query and the statement that ends one process.

#include <string>
#include <string_view>

#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

struct Session;

std::string process_list_sql(Driver driver);

// MySQL "KILL n", PostgreSQL "SELECT pg_terminate_backend(n)"; `pid` is trimmed of Unicode white space and must
// be a signed 64-bit decimal integer, else "invalid process id: {pid as received}".
Result<std::string> kill_statement(Driver driver, std::string_view pid);

// Ends the server process `pid` (read as by kill_statement) from the session; gives the statement it ran.
Result<std::string> kill_process(Session& session, std::string_view pid);

}  // namespace tabulo
