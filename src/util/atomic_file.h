#pragma once
// Whole-file replacement that a failure or a crash cannot tear: the new content goes to a new file beside the
// target, is flushed to disk and then renamed over the target, so a reader sees either the old file or the
// new one, never a mix or a truncated file.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tabulo {

struct AtomicWriteOptions {
  // A file that did not exist is private to the user (0600), or else gets 0666 less the process's umask, as
  // any file the user saves would.
  bool private_new_file = true;
  // A symbolic link at `path`: its target is replaced and the link kept, or else the link itself is replaced.
  bool follow_link = true;
  // When the new file is flushed to disk: always, or only when it replaces an earlier file (ReplacementFile).
  enum class Flush { Always, WhenReplacing };
  Flush flush = Flush::Always;
};

// Replaces `path` with `contents`. An existing file keeps its permission bits (and its owner and group where
// the process may set them). Only a regular file (or a link, see above) is replaced. A failure leaves the old
// file as it was, removes the temporary file and reports the operating system's error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             const AtomicWriteOptions& options = {});

// A new file beside `target` (in its folder, so that the rename stays on one file system) that commit() puts in
// the target's place; until then the target is untouched, and a file that goes away uncommitted is removed.
class ReplacementFile {
 public:
  // The new file ".{name}.XXXXXX", created here exclusively, private to the user (0600) or with `mode` (less
  // the umask); the caller writes it through fd().
  static Result<ReplacementFile> create(const std::filesystem::path& target, mode_t mode = S_IRUSR | S_IWUSR);
  // For a program that is handed path() and creates the file itself: path() lies in a folder
  // ".{name}.XXXXXX" of its own (0700), which no one else can enter. The program creates rather than
  // truncates, as some file systems (ext4) flush a file that was truncated to nothing when it is closed.
  // commit() makes the file private to the user (0600).
  static Result<ReplacementFile> create_for_program(const std::filesystem::path& target);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // When the file and its folder are flushed to disk around the rename: always, or only when it replaces an
  // existing file (a new target loses nothing if the system stops before the data is written, and a large
  // file's flush costs).
  using Flush = AtomicWriteOptions::Flush;
  // Flushes the file, renames it over the target and flushes the folder. On failure the file is removed, the
  // target stays as it was, and the operating system's error text is returned.
  Status commit(Flush flush = Flush::Always);

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path path, std::filesystem::path own_folder,
                  UniqueFd fd);
  void abandon();

  std::filesystem::path target_;
  std::filesystem::path path_;
  std::filesystem::path own_folder_;  // the program form's folder; empty otherwise
  UniqueFd fd_;
  bool settled_ = false;  // committed or removed
};

// Test seam: called with the new file's path after it was written and flushed, just before the rename. Null
// (the default) in the application.
using AtomicWriteHook = void (*)(const std::filesystem::path& temporary);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace tabulo
