#pragma once
// Reading and writing a whole text file the user picked. Both go through the gate first and then work on the
// normalised path it returns, never on the text the page sent.

#include <cstdint>
#include <string>

#include "files/file_gate.h"
#include "json/json.h"
#include "util/result.h"
#include "util/utf8_file.h"

namespace tabulo {

// The file's bytes, which must be UTF-8 text: a file that is not (a Latin-1 or UTF-16 file) is refused with
// not_utf8_message (util/utf8_file.h). A byte-order mark stays as U+FEFF; nothing else is changed. Only
// regular files are read: a device or a pipe could never end. A failure reads "{normalised path}: {system's
// error text}".
Result<std::string> read_text_file(const FileGate& gate, const std::string& path_text);

// The start of a file, for a preview: its first `max_bytes` bytes (a character cut there left out), whether
// that is the whole file, and its size in bytes. Not UTF-8 text: refused as read_text_file refuses it.
struct TextSample {
  std::string text;
  bool complete = true;
  std::uint64_t size = 0;
};
Result<TextSample> read_text_sample(const FileGate& gate, const std::string& path_text, std::uint64_t max_bytes);
void to_json(Json& out, const TextSample& v);

// Replaces the file with the bytes of `contents` exactly, written beside it and renamed over it, so a failure
// (a full disk) leaves the earlier file whole. An existing file keeps its permissions; a new one gets the
// usual ones (0666 less the umask). A link planted at the path since the pick is replaced, never followed, and
// only a regular file is replaced. A failure is the system's error text alone.
Status write_text_file(const FileGate& gate, const std::string& path_text, const std::string& contents);

}  // namespace tabulo
