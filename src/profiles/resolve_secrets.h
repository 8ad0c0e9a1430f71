#pragma once
// Completes a profile sent by the page before a connection is made from it: the saved profile with the same id
// lends its pinned SSH host key, and, while the sent profile still names the same server, user and SSH
// endpoint, its stored SSH password and database password.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "profiles/connection_config.h"

namespace tabulo {

// What identifies an SSH endpoint when a sent profile is compared with the saved one.
struct SshIdentity {
  std::string host;
  std::string user;
  std::uint16_t port = 0;
  std::optional<std::string> key_path;  // none when null or empty

  bool operator==(const SshIdentity&) const = default;
};

// None when the settings are absent or not enabled.
std::optional<SshIdentity> ssh_settings(const std::optional<SshConfig>& ssh);

struct ResolvedProfile {
  ConnectionConfig config;
  std::optional<std::string> password;
};

// Never fails: a missing saved profile or a missing secret leaves the value empty. Reads the connections file
// once and the credential store at most twice ("{id}:ssh", then "{id}").
ResolvedProfile resolve_secrets(const std::filesystem::path& connections_file, ConnectionConfig sent,
                                std::optional<std::string> password);

}  // namespace tabulo
