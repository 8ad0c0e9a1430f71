#pragma once
// Opening sessions from profiles: a connection test, a new registered session, and a session reconnected in
// place. Blocking; call from a command's worker thread.

#include <filesystem>
#include <optional>
#include <string>

#include "db/session.h"
#include "db/session_map.h"
#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

// Opens the profile (its secrets completed from `connections_file` and the keyring), reads the server version
// and closes everything again before returning it.
Result<std::string> test_connection(const std::filesystem::path& connections_file, ConnectionConfig config,
                                    std::optional<std::string> password);

// Opens the profile into a new session under a new id in `sessions`, with its keep-alive started. A saved
// profile's first tunnel pins the SSH host key it saw in `connections_file`.
Result<SessionInfo> connect_session(SessionMap& sessions, const std::filesystem::path& connections_file,
                                    ConnectionConfig config, std::optional<std::string> password);

// Opens the session's profile again and puts the new connection in place of the old one under the same id,
// with the old session's schema or database restored where it can be. "connection is closed" when the id is
// not (or no longer) in `sessions`.
Result<SessionInfo> reconnect_session(SessionMap& sessions, const std::filesystem::path& connections_file,
                                      const std::string& id);

}  // namespace tabulo
