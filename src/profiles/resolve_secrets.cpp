/*
 * Compares a sent profile with the saved one of the same id and fills in what the sender left out.
 * Two separate tests apply: the host key needs only an equal SSH host and port, while stored
 * passwords need the full identity to match. A new or unknown id passes through unchanged.
 */
#include "profiles/resolve_secrets.h"

#include "profiles/credentials.h"
#include "profiles/profile_store.h"

namespace tabulo {

std::optional<SshIdentity> ssh_settings(const std::optional<SshConfig>& ssh) {
  // Disabled counts as absent, so two profiles with SSH switched off match even if their unused
  // hosts differ.
  if (!ssh || !ssh->enabled) return std::nullopt;
  SshIdentity id{ssh->host, ssh->user, ssh->port, std::nullopt};
  if (ssh->key_path && !ssh->key_path->empty()) id.key_path = ssh->key_path;
  return id;
}

ResolvedProfile resolve_secrets(const std::filesystem::path& connections_file, ConnectionConfig sent,
                                std::optional<std::string> password) {
  if (sent.id.empty()) return {std::move(sent), std::move(password)};
  const std::optional<ConnectionConfig> saved = find_connection(connections_file, sent.id);
  if (!saved) return {std::move(sent), std::move(password)};

  // One differing field is enough: changing the port from 5432 to 5433 keeps the stored passwords
  // from being sent to the new endpoint.
  const bool same_identity = sent.driver == saved->driver && sent.host == saved->host && sent.port == saved->port &&
                             sent.user == saved->user && ssh_settings(sent.ssh) == ssh_settings(saved->ssh);

  if (sent.ssh) {
    // The pinned key is the saved one, never the page's: kept while the SSH host and port stay the same.
    if (saved->ssh && saved->ssh->host == sent.ssh->host && saved->ssh->port == sent.ssh->port) {
      sent.ssh->host_key = saved->ssh->host_key;
    } else {
      sent.ssh->host_key.reset();
    }
    if (same_identity && !sent.ssh->password) sent.ssh->password = keychain_get(sent.id + ":ssh");
  }

  std::optional<std::string> chosen;
  // A password that was passed in is used as it stands, even when the identity changed, and spares
  // the keychain lookup.
  if (password) {
    chosen = std::move(password);
  } else if (same_identity && sent.password_mode == PasswordMode::Keychain) {
    chosen = keychain_get(sent.id);
  }
  return {std::move(sent), std::move(chosen)};
}

}  // namespace tabulo
