#pragma once
// Opening a session from a completed profile: the SSH tunnel when the profile has one, the driver connect,
// the server version, the current schema or database, then the profile's bootstrap SQL.

#include <memory>
#include <optional>
#include <string>

#include "db/session.h"

namespace tabulo {

// Blocking; call from a command's worker thread. `id` is the new session's id (empty for a connection test);
// `password` goes to the driver connect unchanged. On failure nothing opened here is left open.
Result<std::unique_ptr<Session>> open_session(std::string id, ConnectionConfig profile,
                                              std::optional<std::string> password);

}  // namespace tabulo
