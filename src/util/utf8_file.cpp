#include "util/utf8_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace tabulo {

Result<ReadEnd> read_utf8_chunks(const std::filesystem::path& path, std::size_t chunk_bytes,
                                 const std::function<Status(std::string_view)>& on_chunk, std::uint64_t limit) {
  const std::string shown = utf8_lossy(path.string());
  auto failure = [&shown](const std::string& why) { return fail(shown + ": " + why); };

  // Non-blocking open: opening a named pipe must not wait for a writer before the type check below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failure(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(os_error(errno));
  if (S_ISDIR(st.st_mode)) return failure(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  const ReadEnd end{static_cast<std::uint64_t>(st.st_size) <= limit, static_cast<std::uint64_t>(st.st_size)};

  std::string buf(std::max<std::size_t>(chunk_bytes, 8), '\0');
  std::size_t carried = 0;   // the start of a sequence cut off by the end of the last piece
  std::uint64_t offset = 0;  // of buf[0] in the file
  while (true) {
    const std::uint64_t room = std::min<std::uint64_t>(buf.size() - carried, limit - std::min(limit, offset + carried));
    ssize_t n = room == 0 ? 0 : ::read(fd.get(), buf.data() + carried, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_error(errno));
    }
    const std::size_t have = carried + static_cast<std::size_t>(n);
    const std::string_view bytes(buf.data(), have);
    std::size_t valid = valid_utf8_prefix(bytes);
    // A sequence may go on in the next piece; at the end of the file it is simply cut off, and at the limit it
    // is left out.
    const bool at_limit = n == 0 && offset + have >= limit;
    if (valid < have && !at_limit && (n == 0 || have - valid >= 4)) {
      return fail(not_utf8_message(shown, offset + valid));
    }
    if (valid < have && at_limit && have - valid >= 4) return fail(not_utf8_message(shown, offset + valid));
    if (valid > 0) {
      if (Status handed = on_chunk(bytes.substr(0, valid)); !handed.ok()) return std::move(handed).take_error();
    }
    if (n == 0) return end;
    carried = have - valid;
    std::memmove(buf.data(), buf.data() + valid, carried);
    offset += valid;
  }
}

std::string not_utf8_message(const std::string& path, std::uint64_t offset) {
  return path + " is not UTF-8 text: the first invalid byte sequence starts at byte offset " + std::to_string(offset) +
         ". Save the file as UTF-8 and try again.";
}

}  // namespace tabulo
