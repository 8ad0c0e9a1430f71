/*
 * Runs a client tool and manages the short-lived password file it reads. add_tool_connection
 * checks the database name and password, writes the file and lets the driver add its options;
 * run_tool then runs the finished command and turns its exit status and error stream into a
 * result. The caller must keep the returned TempFile until the tool has ended, because destroying
 * it deletes the file. Probed tool features are shared across the process in a cache behind its
 * own mutex. The sweep relies on the name pattern and file lock that write_temp_file sets up.
 */
#include "files/tool_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "util/os_error.h"
#include "util/unicode.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tabulo {
namespace fs = std::filesystem;

namespace {

// The exact form that write_temp_file produces, 7 + 32 = 39 characters, so that the sweep passes
// over other files in a shared folder.
bool is_temp_name(const std::string& name) {
  static constexpr std::string_view kPrefix = "tabulo-";
  if (name.size() != kPrefix.size() + 32 || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void TempFile::remove() {
  if (removed_) return;
  // Set before the unlink so that the destructor, running after an explicit call, does not unlink
  // the path a second time, when it could name another file. The descriptor is closed last, which
  // keeps the lock for as long as the name exists.
  removed_ = true;
  ::unlink(path_.c_str());
  fd_.reset();
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (ec) return "/tmp";
  return p;
}

Result<std::unique_ptr<TempFile>> write_temp_file(const std::string& contents, const fs::path& folder) {
  std::string hex = new_uuid_v4();
  std::erase(hex, '-');
  const fs::path path = folder / ("tabulo-" + hex);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  // Held until the file is removed: the start-up sweep leaves locked files alone.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  std::size_t done = 0;
  // A write may take only part of the data, so each round goes on from what is already done; an
  // interrupted call is simply repeated.
  while (done < contents.size()) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The unlink below can overwrite errno, so the cause of the failed write is saved first.
      const int err = errno;
      ::unlink(path.c_str());
      return fail(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  return std::make_unique<TempFile>(path, std::move(fd));
}

int sweep_stale_temp_files(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_temp_name(path.filename().string())) continue;
    // The name alone does not prove what the entry is: O_NOFOLLOW makes a symbolic link fail to
    // open, and O_NONBLOCK keeps a named pipe from stalling the sweep. The type and owner are then
    // read from the open descriptor, not from the path.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A file written in the last minute may belong to a run that has created it and not yet locked it.
    if (std::time(nullptr) - st.st_mtim.tv_sec < 60) continue;
    // A live run holds its file locked; only files nobody holds are left-overs.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name may have come to mean another file since the open. Only when inode and device still
    // match is the entry the one that was checked and locked.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t c = utf8_next(name, i);
    // Each continue here moves on to the next character of the outer loop, so an escaped character
    // skips the category test below.
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      default: break;
    }
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
    const bool unprintable = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                             type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                             type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && c != U' ');
    if (unprintable || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      utf8_append(out, c);
    }
  }
  out += '"';
  return out;
}

// A leading hyphen would make a tool read the name as an option, and a NUL would cut the argument
// short.
std::optional<std::string> refuse_database_name(const std::string& database) {
  if (database.empty() || database.front() == '-' || database.find('\0') != std::string::npos) {
    return "Refusing database name " + quoted_name(database);
  }
  return std::nullopt;
}

ToolFeatures tool_features_from_help(const std::string& help_text) {
  ToolFeatures f;
  f.ssl_mode = help_text.find("--ssl-mode") != std::string::npos;
  f.sandbox = help_text.find("--sandbox") != std::string::npos;
  f.skip_system_command = help_text.find("skip-system-command") != std::string::npos;
  return f;
}

namespace {

// The length 3 is needed: built from the literal alone, the string would stop at the NUL and leave
// it out of the search.
bool has_line_break_or_nul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Takes the raw wait status, not an exit code: a child that returned 1 gives "exit code: 1", one
// killed by signal 9 gives "signal: 9 (SIGKILL)". A signal without an abbreviation is shown by
// number only.
std::string exit_description(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string text = "signal: " + std::to_string(sig);
    if (abbrev != nullptr) text += std::string(" (SIG") + abbrev + ")";
    return text;
  }
  return "exit code: " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

// Keyed by program path. An entry counts only while the file's size and modification time, to the
// nanosecond, are unchanged, so an upgraded tool is probed again.
struct ProbeCache {
  std::mutex mutex;
  struct Entry {
    ::timespec mtime{};
    off_t size = 0;
    ToolFeatures features;
  };
  std::map<std::string, Entry> entries;
};

ProbeCache& probe_cache() {
  static ProbeCache cache;
  return cache;
}

}  // namespace

ToolFeatures probe_tool_features(const fs::path& program) {
  struct stat st {};
  const bool known = ::stat(program.c_str(), &st) == 0;
  auto& cache = probe_cache();
  if (known) {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(program.string());
    if (it != cache.entries.end() && it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
      return it->second.features;
    }
  }
  // The lock is not held while the child runs, so a slow tool does not block other lookups. Two
  // threads may then probe the same program, and the later result replaces the earlier one.
  ChildCommand probe;
  probe.program = program;
  probe.arg("--help");
  auto outcome = run_child(probe);
  // A failed run is not stored, so the next call tries again.
  if (!outcome.ok()) return {};
  ToolFeatures features = tool_features_from_help(utf8_lossy(outcome->out));
  if (known) {
    std::lock_guard lock(cache.mutex);
    cache.entries[program.string()] = ProbeCache::Entry{st.st_mtim, st.st_size, features};
  }
  return features;
}

Result<std::unique_ptr<TempFile>> add_tool_connection(ChildCommand& command, const ToolOps& tools,
                                                      const ConnectionConfig& target,
                                                      const std::optional<std::string>& password,
                                                      const std::string& database, const ToolFeatures& features,
                                                      const fs::path& folder) {
  if (auto refused = refuse_database_name(database)) return fail(*refused);
  std::unique_ptr<TempFile> file;
  std::optional<std::string> file_text;
  // An empty password counts as none: no file is written, the driver gets no file path, and the
  // returned pointer is null.
  if (password && !password->empty()) {
    // A line break would end the value and start options or entries of its own in the file.
    if (has_line_break_or_nul(*password)) return fail(kPasswordLineBreakRefused);
    auto written = write_temp_file(tools.password_file_text(*password), folder);
    if (!written.ok()) return std::move(written).take_error();
    file = std::move(written).value();
    file_text = utf8_lossy(file->path().string());
  }
  tools.add_connection(command, target, file_text, database, features);
  return file;
}

Result<std::string> run_tool(const ChildCommand& command, const std::optional<fs::path>& input_file) {
  // Declared out here so that the descriptor stays open until run_child has returned.
  UniqueFd in;
  if (input_file) {
    in.reset(::open(input_file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) return fail(utf8_lossy(input_file->string()) + ": " + os_error(errno));
  }
  ChildOptions options;
  options.stdin_fd = in.get();
  options.capture_out = false;
  auto outcome = run_child(command, options);
  if (!outcome.ok()) return std::move(outcome).take_error();
  std::string text(trim_unicode_whitespace(utf8_lossy(outcome->err)));
  const int status = outcome->wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
  if (!text.empty()) return fail(std::move(text));
  return fail("exited with " + exit_description(status));
}

}  // namespace tabulo
