#pragma once
// Whole-file replacement that a crash cannot tear: the new content goes to a temporary file beside the
// target, is flushed to disk and then renamed over the target, so a reader sees either the old file or the
// new one, never a mix or a truncated file.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tabulo {

struct AtomicWriteOptions {
  // A file that did not exist is private to the user (0600), or else gets 0666 less the process's umask, as
  // any file the user saves would.
  bool private_new_file = true;
  // A symbolic link at `path`: its target is replaced and the link kept, or else the link itself is replaced.
  bool follow_link = true;
};

// Replaces `path` with `contents`. An existing file keeps its permission bits (and its owner and group where
// the process may set them). Only a regular file (or a link, see above) is replaced. A failure leaves the old
// file as it was, removes the temporary file and reports the operating system's error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             const AtomicWriteOptions& options = {});

// Test seam: called with the temporary file's path after it was written and flushed, just before the
// rename. Null (the default) in the application.
using AtomicWriteHook = void (*)(const std::filesystem::path& temporary);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace tabulo
