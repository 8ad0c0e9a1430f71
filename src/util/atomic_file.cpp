#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>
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

// Six characters for a new file's name.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string out(6, 'x');
  for (char& c : out) c = kChars[gen() % (sizeof kChars - 1)];
  return out;
}

// ".{name}.XXXXXX" beside the target, as a mutable template for mkostemp and mkdtemp.
std::vector<char> beside_template(const fs::path& target) {
  const std::string text = (folder_of(target) / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(text.begin(), text.end());
  name.push_back('\0');
  return name;
}

}  // namespace

void set_atomic_write_hook(AtomicWriteHook hook) { g_hook.store(hook); }

ReplacementFile::ReplacementFile(fs::path target, fs::path path, fs::path own_folder, UniqueFd fd)
    : target_(std::move(target)), path_(std::move(path)), own_folder_(std::move(own_folder)), fd_(std::move(fd)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      own_folder_(std::move(other.own_folder_)),
      fd_(std::move(other.fd_)),
      settled_(std::exchange(other.settled_, true)) {}

ReplacementFile::~ReplacementFile() { abandon(); }

void ReplacementFile::abandon() {
  if (settled_) return;
  settled_ = true;
  fd_.reset();
  if (own_folder_.empty()) {
    ::unlink(path_.c_str());
  } else {
    // Whatever the program left there: the folder is ours alone.
    std::error_code ec;
    fs::remove_all(own_folder_, ec);
  }
}

Result<ReplacementFile> ReplacementFile::create(const fs::path& target, mode_t mode) {
  if (mode == (S_IRUSR | S_IWUSR)) {
    std::vector<char> name = beside_template(target);
    // mkostemp creates the file with O_EXCL and mode 0600.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return fail(os_error(errno));
    return ReplacementFile(target, fs::path(name.data()), fs::path(), std::move(fd));
  }
  // Any other mode: created exclusively under a name no one else uses, the umask applying as to any new file.
  const std::string base = (folder_of(target) / ("." + target.filename().string() + ".")).string();
  for (int attempt = 0;; ++attempt) {
    fs::path name = base + random_suffix();
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.valid()) return ReplacementFile(target, std::move(name), fs::path(), std::move(fd));
    if (errno != EEXIST || attempt >= 100) return fail(os_error(errno));
  }
}

Result<ReplacementFile> ReplacementFile::create_for_program(const fs::path& target) {
  std::vector<char> name = beside_template(target);
  // mkdtemp creates the folder exclusively with mode 0700.
  if (::mkdtemp(name.data()) == nullptr) return fail(os_error(errno));
  const fs::path folder(name.data());
  return ReplacementFile(target, folder / target.filename(), folder, UniqueFd());
}

Status ReplacementFile::commit(Flush flush) {
  if (settled_) return fail(os_error(EBADF));
  auto failed = [this](int err) -> Status {
    abandon();
    return fail(os_error(err));
  };
  if (!own_folder_.empty()) {
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd_.valid()) return failed(errno);
    if (::fchmod(fd_.get(), S_IRUSR | S_IWUSR) != 0) return failed(errno);
  }
  struct stat st {};
  const bool durable = flush == Flush::Always || ::stat(target_.c_str(), &st) == 0;
  if (durable && ::fsync(fd_.get()) != 0) return failed(errno);
  // close() reports late write errors (e.g. a full disk on a network file system).
  if (::close(fd_.release()) != 0) return failed(errno);
  if (AtomicWriteHook hook = g_hook.load()) hook(path_);
  if (::rename(path_.c_str(), target_.c_str()) != 0) return failed(errno);
  settled_ = true;
  if (!own_folder_.empty()) ::rmdir(own_folder_.c_str());
  // Syncing the folder commits the file system's journal, which waits for the file's data as well.
  if (durable) sync_folder(folder_of(target_));
  return {};
}

Status write_file_atomically(const fs::path& path, std::string_view contents, const AtomicWriteOptions& options) {
  fs::path target = path;
  std::error_code ec;
  if (options.follow_link && fs::is_symlink(path, ec)) {
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  // What is there now decides the new file's mode; a device, a pipe or a folder is never replaced.
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return fail(S_ISDIR(st.st_mode) ? os_error(EISDIR) : std::string("not a regular file"));
  }
  auto file = ReplacementFile::create(target, options.private_new_file ? (S_IRUSR | S_IWUSR) : 0666);
  if (!file.ok()) return std::move(file).take_error();
  if (exists && S_ISREG(st.st_mode)) {
    if (::fchmod(file->fd(), st.st_mode & 07777) != 0) return fail(os_error(errno));
    // Only possible where the process may; a file the user owns keeps being theirs either way.
    (void)::fchown(file->fd(), st.st_uid, st.st_gid);
  }
  if (auto written = write_all(file->fd(), contents); !written.ok()) return written;
  return file->commit(options.flush);
}

}  // namespace tabulo
