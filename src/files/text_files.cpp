#include "files/text_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/atomic_file.h"

namespace tabulo {

Result<TextSample> read_text_sample(const FileGate& gate, const std::string& path_text, std::uint64_t max_bytes) {
  auto allowed = gate.check_path_allowed(path_text);
  if (!allowed.ok()) return std::move(allowed).take_error();
  TextSample sample;
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(allowed.value(), ec); !ec) {
    sample.text.reserve(std::min(size, max_bytes));
  }
  auto read = read_utf8_chunks(
      allowed.value(), 1 << 20,
      [&sample](std::string_view piece) {
        sample.text.append(piece);
        return Status{};
      },
      max_bytes);
  if (!read.ok()) return std::move(read).take_error();
  sample.complete = read->whole;
  sample.size = read->size;
  return sample;
}

void to_json(Json& out, const TextSample& v) {
  out = Json::object();
  out["text"] = v.text;
  out["complete"] = v.complete;
  out["size"] = v.size;
}

Result<std::string> read_text_file(const FileGate& gate, const std::string& path_text) {
  auto whole = read_text_sample(gate, path_text, UINT64_MAX);
  if (!whole.ok()) return std::move(whole).take_error();
  return std::move(whole->text);
}

Status write_text_file(const FileGate& gate, const std::string& path_text, const std::string& contents) {
  auto allowed = gate.check_path_allowed(path_text);
  if (!allowed.ok()) return std::move(allowed).take_error();
  // The gate judged the path by where it led when it was checked; the rename replaces whatever entry is there
  // now, so a link planted since then is replaced rather than followed. A new file loses nothing should the
  // system stop before its data is on disk, so only a replacement waits for the flush.
  return write_file_atomically(allowed.value(), contents,
                               AtomicWriteOptions{.private_new_file = false,
                                                  .follow_link = false,
                                                  .flush = AtomicWriteOptions::Flush::WhenReplacing});
}

}  // namespace tabulo
