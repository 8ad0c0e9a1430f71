#include "files/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/atomic_file.h"
#include "util/utf8.h"

namespace tabulo {

namespace {

std::string os_error(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Status read_text_chunks(const std::filesystem::path& path, std::size_t chunk_bytes,
                        const std::function<Status(std::string_view)>& on_chunk) {
  const std::string shown = utf8_lossy(path.string());
  auto failure = [&shown](const std::string& why) { return fail(shown + ": " + why); };

  // Non-blocking open: opening a named pipe must not wait for a writer before the type check below.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failure(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(os_error(errno));
  if (S_ISDIR(st.st_mode)) return failure(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");

  std::string buf(std::max<std::size_t>(chunk_bytes, 8), '\0');
  std::size_t carried = 0;   // the start of a sequence cut off by the end of the last piece
  std::uint64_t offset = 0;  // of buf[0] in the file
  while (true) {
    ssize_t n = ::read(fd.get(), buf.data() + carried, buf.size() - carried);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_error(errno));
    }
    const std::size_t have = carried + static_cast<std::size_t>(n);
    const std::string_view bytes(buf.data(), have);
    std::size_t valid = valid_utf8_prefix(bytes);
    // A sequence may go on in the next piece; at the end of the file it is simply cut off.
    if (valid < have && (n == 0 || have - valid >= 4)) return fail(not_utf8_message(shown, offset + valid));
    if (valid > 0) {
      if (Status handed = on_chunk(bytes.substr(0, valid)); !handed.ok()) return handed;
    }
    if (n == 0) return {};
    carried = have - valid;
    std::memmove(buf.data(), buf.data() + valid, carried);
    offset += valid;
  }
}

Result<std::string> read_text_file(const FileGate& gate, const std::string& path_text) {
  auto allowed = gate.check_path_allowed(path_text);
  if (!allowed.ok()) return std::move(allowed).take_error();
  std::string text;
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(allowed.value(), ec); !ec) text.reserve(size);
  Status st = read_text_chunks(allowed.value(), 1 << 20, [&text](std::string_view piece) {
    text.append(piece);
    return Status{};
  });
  if (!st.ok()) return std::move(st).take_error();
  return text;
}

std::string not_utf8_message(const std::string& path, std::uint64_t offset) {
  return path + " is not UTF-8 text: the first invalid byte sequence starts at byte offset " + std::to_string(offset) +
         ". Save the file as UTF-8 and try again.";
}

Status write_text_file(const FileGate& gate, const std::string& path_text, const std::string& contents) {
  auto allowed = gate.check_path_allowed(path_text);
  if (!allowed.ok()) return std::move(allowed).take_error();
  // The gate judged the path by where it led when it was checked; the rename replaces whatever entry is there
  // now, so a link planted since then is replaced rather than followed.
  return write_file_atomically(allowed.value(), contents, AtomicWriteOptions{.private_new_file = false, .follow_link = false});
}

}  // namespace tabulo
