#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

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

// Six characters for a temporary file's name.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string out(6, 'x');
  for (char& c : out) c = kChars[gen() % (sizeof kChars - 1)];
  return out;
}

void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void set_atomic_write_hook(AtomicWriteHook hook) { g_hook.store(hook); }

Status write_file_atomically(const fs::path& path, std::string_view contents, const AtomicWriteOptions& options) {
  fs::path target = path;
  std::error_code ec;
  if (options.follow_link && fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  // What is there now decides the new file's mode; a device, a pipe or a folder is never replaced.
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(S_ISDIR(st.st_mode) ? os_error(EISDIR) : std::string("not a regular file"));
  }
  const bool keep_mode = exists && S_ISREG(st.st_mode);

  // Created exclusively beside the target, under a name no one else uses; the umask applies to the mode.
  const mode_t create_mode = options.private_new_file ? (S_IRUSR | S_IWUSR) : 0666;
  std::string base = (dir / ("." + target.filename().string() + ".")).string();
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = base + random_suffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(os_error(errno));
  }

  auto abandon = [&](int err) -> Status {
    ::close(fd);
    ::unlink(temporary.c_str());
    return fail(os_error(err));
  };

  if (keep_mode) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(errno);
    // Only possible where the process may; a file the user owns keeps being theirs either way.
    (void)::fchown(fd, st.st_uid, st.st_gid);
  }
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
