#pragma once
// Whole-file replacement that a crash cannot tear: the new content goes to a temporary file beside the
// target, is flushed to disk and then renamed over the target, so a reader sees either the old file or the
// new one, never a mix or a truncated file.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tabulo {

// Replaces `path` with `contents`. An existing file keeps its permission bits; a new one is private to the
// user (0600). When `path` is a symbolic link the file it points to is replaced and the link is kept.
// A failure leaves the old file as it was and reports the operating system's error text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Test seam: called with the temporary file's path after it was written and flushed, just before the
// rename. Null (the default) in the application.
using AtomicWriteHook = void (*)(const std::filesystem::path& temporary);
void set_atomic_write_hook(AtomicWriteHook hook);

}  // namespace tabulo
