#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "util/os_error.h"

namespace tabulo {
namespace fs = std::filesystem;

namespace {

std::atomic<AtomicWriteHook> g_hook{nullptr};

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

fs::path folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

void sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

}  // namespace

void set_atomic_write_hook(AtomicWriteHook hook) { g_hook.store(hook); }

ReplacementFile::ReplacementFile(fs::path target, fs::path path, UniqueFd fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      settled_(std::exchange(other.settled_, true)) {}

ReplacementFile::~ReplacementFile() { abandon(); }

void ReplacementFile::abandon() {
  if (settled_) return;
  settled_ = true;
  fd_.reset();
  ::unlink(path_.c_str());
}

Result<ReplacementFile> ReplacementFile::create(const fs::path& target) {
  std::string tmpl = (folder_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // mkostemp creates the file with O_EXCL and mode 0600.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(os_error(errno));
  return ReplacementFile(target, fs::path(name.data()), std::move(fd));
}

Status ReplacementFile::commit() {
  if (settled_) return fail(os_error(EBADF));
  auto failed = [this](int err) -> Status {
    abandon();
    return fail(os_error(err));
  };
  if (::fsync(fd_.get()) != 0) return failed(errno);
  // close() reports late write errors (e.g. a full disk on a network file system).
  if (::close(fd_.release()) != 0) return failed(errno);
  if (AtomicWriteHook hook = g_hook.load()) hook(path_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return failed(errno);
  settled_ = true;
  sync_folder(folder_of(target_));
  return {};
}

Status write_file_atomically(const fs::path& path, std::string_view contents) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  auto file = ReplacementFile::create(target);
  if (!file.ok()) return std::move(file).take_error();

  struct stat st {};
  mode_t mode = S_IRUSR | S_IWUSR;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(file->fd(), mode) != 0) return fail(os_error(errno));
  if (auto written = write_all(file->fd(), contents); !written.ok()) return written;
  return file->commit();
}

}  // namespace tabulo
