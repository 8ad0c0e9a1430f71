#pragma once
// The connection URL of a saved profile, as copied to the clipboard, and the percent-encoding it uses.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tabulo {

// Every byte but an ASCII letter, digit, "-", ".", "_" or "~" becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// "postgresql://" or "mysql://", then the encoded user (and, when asked for and stored for a "keychain"
// profile, ":" and the encoded password) with "@", the host as saved (an IPv6 address in brackets), ":port"
// unless the port is 0, "/" and the encoded database. Fails with "Unknown connection" for an id not saved.
Result<std::string> connection_url(const std::filesystem::path& connections_file, const std::string& id,
                                   bool with_password);

}  // namespace tabulo
