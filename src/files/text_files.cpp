#include "files/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace tabulo {

Result<std::string> read_text_file(const FileGate& gate, const std::string& path_text) {
  auto allowed = gate.check_path_allowed(path_text);
  if (!allowed.ok()) return std::move(allowed).take_error();
  const std::string path = allowed.value().string();
  auto failure = [&path](const std::string& why) { return fail(utf8_lossy(path) + ": " + why); };

  // Non-blocking open: opening a named pipe must not wait for a writer before the type check below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return failure(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(os_error(errno));
  if (S_ISDIR(st.st_mode)) return failure(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");

  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_error(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (is_valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

Status write_text_file(const FileGate& gate, const std::string& path_text, const std::string& contents) {
  auto allowed = gate.check_path_allowed(path_text);
  if (!allowed.ok()) return std::move(allowed).take_error();
  const std::string path = allowed.value().string();

  // The gate judged the path by where it led when it was checked; O_NOFOLLOW keeps a link planted since then
  // from redirecting the write. Truncation waits until the target is known to be a regular file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (::ftruncate(fd.get(), 0) != 0) return fail(os_error(errno));
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) {
    // close() reports late write errors (e.g. a full disk on a network file system).
    return fail(os_error(errno));
  }
  return {};
}

}  // namespace tabulo
