#pragma once
// Reading and writing a whole text file the user picked. Both go through the gate first and then work on the
// normalised path it returns, never on the text the page sent.

#include <string>

#include "files/file_gate.h"
#include "util/result.h"

namespace tabulo {

// The file's bytes decoded as UTF-8, each invalid sequence replaced with U+FFFD; nothing else is changed (a
// byte-order mark stays as U+FEFF). Only regular files are read: a device or a pipe could never end. A failure
// reads "{normalised path}: {system's error text}".
Result<std::string> read_text_file(const FileGate& gate, const std::string& path_text);

// Creates the file, or truncates it, and writes the bytes of `contents` exactly. The final open does not follow
// a link, and only a regular file is truncated. A failure is the system's error text alone.
Status write_text_file(const FileGate& gate, const std::string& path_text, const std::string& contents);

}  // namespace tabulo
