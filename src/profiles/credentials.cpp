/*
 * Keeps one process-wide store object behind a mutex and builds the per-account functions on it.
 * Reading, storing and deleting first pass through keychain_entry, so an account the store refuses
 * goes no further. Reading can also write, because a secret found under a legacy service is moved.
 */
#include "profiles/credentials.h"

#include <mutex>

#include "profiles/libsecret_backend.h"

namespace tabulo {
namespace {

std::mutex g_backend_mutex;
std::shared_ptr<SecretBackend> g_backend;

}  // namespace

// Created on first use under the lock, so concurrent first callers share one object. The returned
// pointer keeps it alive even if it is replaced meanwhile.
std::shared_ptr<SecretBackend> secret_backend() {
  std::lock_guard lock(g_backend_mutex);
  if (!g_backend) g_backend = std::make_shared<LibsecretBackend>();
  return g_backend;
}

std::shared_ptr<SecretBackend> set_secret_backend(std::shared_ptr<SecretBackend> backend) {
  std::lock_guard lock(g_backend_mutex);
  // After the swap the parameter holds the previous backend. Passing null makes the next
  // secret_backend() create the default one.
  std::swap(g_backend, backend);
  return backend;
}

Result<KeychainEntry> keychain_entry(const std::string& account) {
  if (auto st = secret_backend()->check(kCredentialService, account); !st.ok()) return std::move(st).take_error();
  return KeychainEntry{kCredentialService, account};
}

std::optional<std::string> keychain_get(const std::string& account) {
  auto entry = keychain_entry(account);
  if (!entry.ok()) return std::nullopt;
  const auto backend = secret_backend();
  // A read error counts as a missing entry, and the legacy services are tried next in array order.
  if (auto current = backend->read(entry->service, account); current.ok() && current->has_value()) {
    return std::move(*current);
  }
  for (const char* legacy : kLegacyCredentialServices) {
    if (!backend->check(legacy, account).ok()) continue;
    auto found = backend->read(legacy, account);
    if (!found.ok() || !found->has_value()) continue;
    std::string secret = std::move(**found);
    // Move it: the legacy entry goes only once the current one holds the secret, so a failed move is tried
    // again at the next read.
    if (keychain_set(account, secret).ok()) (void)backend->erase(legacy, account);
    return secret;
  }
  return std::nullopt;
}

Status keychain_set(const std::string& account, const std::string& secret) {
  auto entry = keychain_entry(account);
  if (!entry.ok()) return std::move(entry).take_error();
  const auto backend = secret_backend();
  if (secret.empty()) {
    (void)backend->erase(entry->service, account);
    return {};
  }
  if (auto st = backend->write(entry->service, account, secret); !st.ok()) {
    return fail("could not save password to keychain: " + st.error());
  }
  return {};
}

void keychain_delete(const std::string& account) {
  auto entry = keychain_entry(account);
  if (!entry.ok()) return;
  (void)secret_backend()->erase(entry->service, account);
}

}  // namespace tabulo
