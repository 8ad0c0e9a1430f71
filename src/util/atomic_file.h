#pragma once
// Whole-file replacement that a failure or a crash cannot tear: the new content goes to a new file beside the
// target, is flushed to disk and then renamed over the target, so a reader sees either the old file or the
// new one, never a mix or a truncated file.

#include <filesystem>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tabulo {

// Replaces `path` with `contents`. An existing file keeps its permission bits; a new one is private to the
// user (0600). When `path` is a symbolic link the file it points to is replaced and the link is kept.
// A failure leaves the old file as it was and reports the operating system's error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// A new file beside `target` (in its folder, so that the rename stays on one file system), created exclusively
// and private to the user (0600), that the caller fills through its descriptor or by handing its path to a
// program. commit() puts it in the target's place; until then the target is untouched, and a file that goes
// away uncommitted is removed.
class ReplacementFile {
 public:
  // Fails with the operating system's error text.
  static Result<ReplacementFile> create(const std::filesystem::path& target);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Flushes the file to disk, renames it over the target and flushes the folder. On failure the file is
  // removed, the target stays as it was, and the operating system's error text is returned.
  Status commit();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path path, UniqueFd fd);
  void abandon();

  std::filesystem::path target_;
  std::filesystem::path path_;
  UniqueFd fd_;
  bool settled_ = false;  // committed or removed
};

// Test seam: called with the new file's path after it was written and flushed, just before the rename. Null
// (the default) in the application.
using AtomicWriteHook = void (*)(const std::filesystem::path& temporary);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace tabulo
