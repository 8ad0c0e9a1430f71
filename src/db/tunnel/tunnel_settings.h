#pragma once
// The endpoints and credentials of a tunnel, worked out from a profile with SSH settings.

#include <cstdint>
#include <optional>
#include <string>

#include "profiles/connection_config.h"

namespace tabulo {

struct TunnelEndpoints {
  std::string target_host;  // resolved and connected by the SSH server, so "127.0.0.1" is its own loopback
  std::uint16_t target_port = 0;
  std::string ssh_host;  // exactly as written
  std::uint16_t ssh_port = 22;
  std::string ssh_user;
  std::optional<std::string> key_file;    // expanded path; absent means password authentication
  std::optional<std::string> passphrase;  // for the key file only
  std::string password;                   // for password authentication only
};

// `ssh` must be present.
TunnelEndpoints tunnel_endpoints(const ConnectionConfig& profile, const SshConfig& ssh);

}  // namespace tabulo
