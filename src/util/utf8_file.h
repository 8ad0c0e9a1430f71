#pragma once
// A text file read in pieces that each end at a character boundary, refused when it is not UTF-8 text: replacing
// its bytes would change the text without a word, and saving it back would destroy them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tabulo {

// Where a reading ended: at the end of the file (else at the limit), and the file's size.
struct ReadEnd {
  bool whole = true;
  std::uint64_t size = 0;
};

// The file handed to `on_chunk` in pieces of at most `chunk_bytes` each, up to `limit` bytes (a character the
// limit cuts is left out). Only a regular file is read: a device or a pipe could never end. Stops at the first
// failure of `on_chunk` and returns it. A file that is not UTF-8 fails with not_utf8_message, any other failure
// reads "{path}: {system's error text}".
Result<ReadEnd> read_utf8_chunks(const std::filesystem::path& path, std::size_t chunk_bytes,
                                 const std::function<Status(std::string_view)>& on_chunk,
                                 std::uint64_t limit = UINT64_MAX);

// "{path} is not UTF-8 text: …", naming the offset of the first byte of the first invalid sequence.
std::string not_utf8_message(const std::string& path, std::uint64_t offset);

}  // namespace tabulo
