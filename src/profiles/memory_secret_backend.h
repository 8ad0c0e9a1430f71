#pragma once
// A credential store in memory, for tests: the same four operations, with counters and injectable failures.

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "profiles/credentials.h"

namespace tabulo {

class MemorySecretBackend : public SecretBackend {
 public:
  using Key = std::pair<std::string, std::string>;  // service, account

  Status check(const std::string& service, const std::string& account) override;
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Status write(const std::string& service, const std::string& account, const std::string& secret) override;
  Status erase(const std::string& service, const std::string& account) override;

  // Direct access, bypassing counters and failures.
  void put(const std::string& service, const std::string& account, const std::string& secret);
  std::optional<std::string> peek(const std::string& service, const std::string& account) const;
  std::map<Key, std::string> entries() const;

  // Failures: every operation of that kind fails with `message` (reads: for the given service only when
  // `service` is not empty).
  void fail_writes(std::string message);
  void fail_reads(std::string message, std::string service = {});
  void refuse_accounts(std::string message);  // check() refuses every pair

  int reads() const;
  int reads_of(const std::string& account) const;
  void reset_counters();

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> read_failure_;
  std::string read_failure_service_;
  std::optional<std::string> refusal_;
  std::map<std::string, int> reads_;
};

// Installs a backend for the lifetime of the object and puts the previous one back afterwards.
class ScopedSecretBackend {
 public:
  explicit ScopedSecretBackend(std::shared_ptr<SecretBackend> backend)
      : previous_(set_secret_backend(std::move(backend))) {}
  ~ScopedSecretBackend() { set_secret_backend(std::move(previous_)); }
  ScopedSecretBackend(const ScopedSecretBackend&) = delete;
  ScopedSecretBackend& operator=(const ScopedSecretBackend&) = delete;

 private:
  std::shared_ptr<SecretBackend> previous_;
};

}  // namespace tabulo
