#pragma once
// The open sessions, keyed by session id. The read-write lock is held only for one lookup, insert, replace
// or removal; a session's own locks guard its connection and current schema.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

struct Session;

class SessionMap {
 public:
  std::shared_ptr<Session> get(std::string_view id) const {
    std::shared_lock lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second;
  }

  // Adds or replaces the session under `id`; returns the one it replaced, if any.
  std::shared_ptr<Session> put(const std::string& id, std::shared_ptr<Session> session) {
    std::unique_lock lock(mutex_);
    auto& slot = sessions_[id];
    auto previous = std::move(slot);
    slot = std::move(session);
    return previous;
  }

  // Replaces the session under `id` only while `expected` is still the one stored there.
  bool replace_if(const std::string& id, const std::shared_ptr<Session>& expected, std::shared_ptr<Session> next) {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second != expected) return false;
    it->second = std::move(next);
    return true;
  }

  // Replaces the session under `id` only while that id is still in the map; `previous` receives the replaced
  // session, to be released by the caller outside the lock. False, and nothing stored, when the id is absent.
  bool replace_existing(const std::string& id, std::shared_ptr<Session> next, std::shared_ptr<Session>& previous) {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    previous = std::exchange(it->second, std::move(next));
    return true;
  }

  // Removes and returns the session under `id` (null when absent).
  std::shared_ptr<Session> remove(std::string_view id) {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    auto session = std::move(it->second);
    sessions_.erase(it);
    return session;
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return sessions_.size();
  }

  std::vector<std::string> ids() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, s] : sessions_) out.push_back(id);
    return out;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
};

}  // namespace tabulo
