#pragma once
// The set of normalised absolute paths that the user picked in a native file dialog. File commands accept a
// path only when it, or the folder holding it, is in the set. The lock is held only for a lookup or an insert.

#include <mutex>
#include <set>
#include <string>

namespace tabulo {

class FileGate {
 public:
  void insert(const std::string& normalised_path) {
    std::lock_guard lock(mutex_);
    paths_.insert(normalised_path);
  }
  bool contains(const std::string& normalised_path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(normalised_path) != 0;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return paths_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace tabulo
