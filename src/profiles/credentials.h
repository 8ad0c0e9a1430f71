#pragma once
// The OS credential store: every secret of the application (database and SSH passwords, API keys, the ChatGPT
// sign-in record) lives there under the service "dev.tabulo.app", keyed by an account name. Secrets that an
// earlier installation kept under "dev.vok.app" or "dev.tessel.app" are moved to the current service the first
// time they are read.
//
// All calls are synchronous and may block on the store (a D-Bus round trip, perhaps an unlock prompt): call
// them from command tasks, never from the GTK main thread.

#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace tabulo {

inline constexpr const char* kCredentialService = "dev.tabulo.app";
inline constexpr const char* kLegacyCredentialServices[] = {"dev.vok.app", "dev.tessel.app"};

// The store's own operations on one (service, account) pair. Error texts are the store's own words.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // Whether the store accepts the pair at all (making a handle for it).
  virtual Status check(const std::string& service, const std::string& account) = 0;
  // The secret, nullopt for a missing entry, or the store's error.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Stores or replaces the secret.
  virtual Status write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Deletes the entry; a missing entry is success.
  virtual Status erase(const std::string& service, const std::string& account) = 0;
};

// The backend used by the functions below: the system's Secret Service unless replaced (unit tests use an
// in-memory store).
std::shared_ptr<SecretBackend> secret_backend();
// Replaces the backend for the whole process and returns the previous one.
std::shared_ptr<SecretBackend> set_secret_backend(std::shared_ptr<SecretBackend> backend);

// The handle for one account under the current service, or the store's error text.
struct KeychainEntry {
  std::string service;
  std::string account;
};
Result<KeychainEntry> keychain_entry(const std::string& account);

// The stored secret, or none. Never fails: every failure of the store reads as no secret. A secret found only
// under a legacy service is stored under the current one, removed from the legacy one when that store
// succeeded, and returned either way.
std::optional<std::string> keychain_get(const std::string& account);

// Stores the secret under the current service, replacing any earlier one; an empty secret deletes the entry
// instead. A failed write reads "could not save password to keychain: " and the store's text.
Status keychain_set(const std::string& account, const std::string& secret);

// Deletes the entry under the current service; every error, a missing entry included, is ignored.
void keychain_delete(const std::string& account);

}  // namespace tabulo
