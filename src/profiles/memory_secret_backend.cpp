/*
 * Answers the backend operations from a map keyed by service and account, after checking whether a
 * test has set a failure for that operation. Each method holds the one mutex for its whole body,
 * so entries, counters and failure settings stay consistent across threads. A failure once set
 * stays in force, as no method clears it.
 */
#include "profiles/memory_secret_backend.h"

namespace tabulo {

Status MemorySecretBackend::check(const std::string&, const std::string&) {
  std::lock_guard lock(mutex_);
  if (refusal_) return fail(*refusal_);
  return {};
}

Result<std::optional<std::string>> MemorySecretBackend::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  // Counted before the failure test and the lookup, so failed reads and misses count too. The key
  // is the account alone: the same account read under two services adds up to 2.
  ++reads_[account];
  if (read_failure_ && (read_failure_service_.empty() || read_failure_service_ == service)) {
    return fail(*read_failure_);
  }
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemorySecretBackend::write(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  // A failing write returns before the map is touched, so an earlier secret stays as it was.
  if (write_failure_) return fail(*write_failure_);
  entries_[{service, account}] = secret;
  return {};
}

// Succeeds for an absent entry as well, and none of the injected failures applies here.
Status MemorySecretBackend::erase(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  entries_.erase({service, account});
  return {};
}

void MemorySecretBackend::put(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  entries_[{service, account}] = secret;
}

std::optional<std::string> MemorySecretBackend::peek(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Returns a snapshot; later changes to the store do not show in it.
std::map<MemorySecretBackend::Key, std::string> MemorySecretBackend::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void MemorySecretBackend::fail_writes(std::string message) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(message);
}

// Message and service are replaced together, so a second call moves the failure to the new service
// rather than adding one.
void MemorySecretBackend::fail_reads(std::string message, std::string service) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
  read_failure_service_ = std::move(service);
}

void MemorySecretBackend::refuse_accounts(std::string message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

int MemorySecretBackend::reads() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [account, count] : reads_) n += count;
  return n;
}

// Uses find, since operator[] would insert a zero count and is not available on a const map.
int MemorySecretBackend::reads_of(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find(account);
  return it == reads_.end() ? 0 : it->second;
}

// Clears the read counts only; entries and injected failures stay.
void MemorySecretBackend::reset_counters() {
  std::lock_guard lock(mutex_);
  reads_.clear();
}

}  // namespace tabulo
