#pragma once
// The set of normalised absolute paths that the user picked in a native file dialog during this run. File
// commands touch a path only when it, or the folder directly holding it, is in the set. The set only grows,
// lives in memory only, and sits behind one lock that is held for a normalisation and a lookup or an insert.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "util/result.h"

namespace tabulo {

// The canonical absolute form of an existing path (links resolved); for a path that does not exist yet, the
// canonical parent joined with the final component as written; failing both, the path unchanged. Never fails.
std::filesystem::path normalize_path(const std::filesystem::path& p);

class FileGate {
 public:
  // Records the normalised form of a path a dialog returned. Records nothing once the lock is damaged.
  void allow_path(const std::filesystem::path& picked);

  // The normalised path when it, or the folder directly holding it, was picked; otherwise the refusal text.
  Result<std::filesystem::path> check_path_allowed(const std::string& path_text) const;

  bool empty() const;

  // Marks the lock as damaged, as an operation that failed while holding it would (tests).
  void mark_damaged_for_test();

 private:
  mutable std::mutex mutex_;
  // Set when an operation failed part-way while holding the lock; never cleared.
  mutable bool damaged_ = false;
  // Component-wise comparison: "/a//b" and "/a/b" are one entry; letter case counts.
  std::set<std::filesystem::path> paths_;
};

inline constexpr const char* kRelativePathRefused = "Refusing a relative path";
inline constexpr const char* kPathNotPicked = "This file wasn't chosen in a file dialog, so Tabulo won't touch it";

}  // namespace tabulo
