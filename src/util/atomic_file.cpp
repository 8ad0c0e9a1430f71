#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace tabulo {
namespace fs = std::filesystem;

namespace {

std::atomic<AtomicWriteHook> g_hook{nullptr};

std::string os_error(int err) { return std::generic_category().message(err); }

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void set_atomic_write_hook(AtomicWriteHook hook) { g_hook.store(hook); }

Status write_file_atomically(const fs::path& path, std::string_view contents) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  const fs::path temporary(name.data());

  auto abandon = [&](int err) -> Status {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(os_error(err));
  };

  struct stat st {};
  mode_t mode = S_IRUSR | S_IWUSR;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (auto st_write = write_all(fd, contents); !st_write.ok()) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return st_write;
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(os_error(err));
  }
  if (AtomicWriteHook hook = g_hook.load()) hook(temporary);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return fail(os_error(err));
  }
  sync_folder(dir);
  return {};
}

}  // namespace tabulo
