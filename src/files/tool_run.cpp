#include "files/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "util/unicode.h"
#include "util/utf8.h"
#include "util/uuid.h"

extern char** environ;

namespace tabulo {
namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::strerror(err); }

bool is_temp_name(const std::string& name) {
  static constexpr std::string_view kPrefix = "tabulo-";
  if (name.size() != kPrefix.size() + 32 || name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace

void TempFile::remove() {
  if (removed_) return;
  removed_ = true;
  ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  // Held until the file is removed: the start-up sweep leaves locked files alone.
  (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::unlink(path.c_str());
      return fail(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  return std::make_unique<TempFile>(path, fd.release());
}

int sweep_stale_temp_files(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_temp_name(path.filename().string())) continue;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A file written in the last minute may belong to a run that has created it and not yet locked it.
    if (std::time(nullptr) - st.st_mtim.tv_sec < 60) continue;
    // A live run holds its file locked; only files nobody holds are left-overs.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::string mysql_option_password(const std::string& password) {
  std::string out = "\"";
  for (char c : password) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string pgpass_password(const std::string& password) {
  std::string out;
  for (char c : password) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == ':') {
      out += "\\:";
    } else {
      out += c;
    }
  }
  return out;
}

std::string pg_dbname_arg(const std::string& database) {
  std::string escaped;
  for (char c : database) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\'') {
      escaped += "\\'";
    } else {
      escaped += c;
    }
  }
  return "--dbname=dbname='" + escaped + "'";
}

std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < name.size()) {
    const char32_t c = utf8_next(name, i);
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

bool has_line_break_or_nul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

struct SpawnOutcome {
  int status = 0;
  std::string out;  // standard output, when captured
  std::string err;
};

// Starts `argv[0]`-less `program` with `args`, the environment changes of `cmd`, `stdin_fd` as standard input,
// and waits for it while draining its pipes. Standard output is captured only when asked for; otherwise it goes
// to the null device.
Result<SpawnOutcome> spawn_and_wait(const ToolCommand& cmd, int stdin_fd, bool capture_stdout) {
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (cmd.env_removed.count(name) != 0 || cmd.env_set.count(name) != 0) continue;
    env_strings.emplace_back(entry);
  }
  for (const auto& [name, value] : cmd.env_set) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings;
  argv_strings.push_back(cmd.program.string());
  argv_strings.insert(argv_strings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Fd out_read, out_write;
  if (capture_stdout) {
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error(errno));
    out_read.reset(out_pipe[0]);
    out_write.reset(out_pipe[1]);
  } else {
    out_write.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (out_write.get() < 0) return fail(os_error(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  // Nothing of ours (sockets, the display connection, other tools' pipes) reaches the tool.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  err_write.reset();
  out_write.reset();

  SpawnOutcome outcome;
  std::string read_error;
  std::array<pollfd, 2> fds{};
  std::array<std::string*, 2> sinks{&outcome.err, &outcome.out};
  fds[0] = {err_read.get(), POLLIN, 0};
  fds[1] = {out_read.get(), POLLIN, 0};
  char buf[1 << 14];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = os_error(errno);
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) read_error = os_error(errno);
        fds[i].fd = -1;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  // Closed before the wait: a child still writing after a failed read gets an error instead of blocking on a full
  // pipe while we wait for it.
  err_read.reset();
  out_read.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  if (!read_error.empty()) return fail(read_error);
  outcome.status = status;
  return outcome;
}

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
  ToolCommand probe;
  probe.program = program;
  probe.arg("--help");
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return {};
  auto outcome = spawn_and_wait(probe, null_in.get(), true);
  if (!outcome.ok()) return {};
  ToolFeatures features = tool_features_from_help(utf8_lossy(outcome->out));
  if (known) {
    std::lock_guard lock(cache.mutex);
    cache.entries[program.string()] = ProbeCache::Entry{st.st_mtim, st.st_size, features};
  }
  return features;
}

Result<std::unique_ptr<TempFile>> mysql_tool_args(ToolCommand& cmd, const ConnectionConfig& profile,
                                                  const std::optional<std::string>& password,
                                                  const ToolFeatures& features, const fs::path& folder) {
  cmd.remove_env("MYSQL_PWD");
  std::unique_ptr<TempFile> file;
  if (password && !password->empty()) {
    // A line break would end the value and start options of its own in the option file.
    if (has_line_break_or_nul(*password)) return fail(kPasswordLineBreakRefused);
    auto written = write_temp_file("[client]\npassword=" + mysql_option_password(*password) + "\n", folder);
    if (!written.ok()) return std::move(written).take_error();
    file = std::move(written).value();
    cmd.arg("--defaults-extra-file=" + utf8_lossy(file->path().string()));
  }
  cmd.arg("--host=" + profile.host);
  cmd.arg("--port=" + std::to_string(profile.port));
  cmd.arg("--protocol=TCP");
  cmd.arg("--user=" + (profile.user.empty() ? std::string("root") : profile.user));
  if (features.ssl_mode) {
    switch (profile.ssl_mode) {
      case SslMode::Disable: cmd.arg("--ssl-mode=DISABLED"); break;
      case SslMode::Prefer: cmd.arg("--ssl-mode=PREFERRED"); break;
      case SslMode::Require: cmd.arg("--ssl-mode=REQUIRED"); break;
      case SslMode::VerifyFull: cmd.arg("--ssl-mode=VERIFY_IDENTITY"); break;
    }
  } else {
    // MariaDB's clients know no --ssl-mode. "require" has no exact counterpart there: --ssl falls back to
    // plain text, so the caller checks beforehand that the server really speaks TLS.
    switch (profile.ssl_mode) {
      case SslMode::Disable: cmd.arg("--skip-ssl"); break;
      case SslMode::Prefer: cmd.arg("--ssl"); break;
      case SslMode::Require: cmd.arg("--ssl"); break;
      case SslMode::VerifyFull: cmd.arg("--ssl-verify-server-cert"); break;
    }
  }
  return file;
}

Result<std::unique_ptr<TempFile>> pg_tool_env(ToolCommand& cmd, const ConnectionConfig& profile,
                                              const std::optional<std::string>& password, const fs::path& folder) {
  cmd.remove_env("PGPASSWORD");
  cmd.set_env("PGSSLMODE", to_string(profile.ssl_mode));
  std::unique_ptr<TempFile> file;
  if (password && !password->empty()) {
    if (has_line_break_or_nul(*password)) return fail(kPasswordLineBreakRefused);
    auto written = write_temp_file("*:*:*:*:" + pgpass_password(*password) + "\n", folder);
    if (!written.ok()) return std::move(written).take_error();
    file = std::move(written).value();
    cmd.set_env("PGPASSFILE", file->path().string());
  }
  return file;
}

Status pg_tool_args(ToolCommand& cmd, const ConnectionConfig& profile, const std::string& database) {
  if (auto refused = refuse_database_name(database)) return fail(*refused);
  cmd.arg("-h");
  cmd.arg(profile.host);
  cmd.arg("-p");
  cmd.arg(std::to_string(profile.port));
  cmd.arg("-U");
  cmd.arg(profile.user.empty() ? std::string("postgres") : profile.user);
  cmd.arg(pg_dbname_arg(database));
  return {};
}

Result<std::string> run_tool(const ToolCommand& cmd, const std::optional<fs::path>& input_file) {
  Fd in;
  if (input_file) {
    in.reset(::open(input_file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) return fail(utf8_lossy(input_file->string()) + ": " + os_error(errno));
  } else {
    in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(os_error(errno));
  }
  auto outcome = spawn_and_wait(cmd, in.get(), false);
  if (!outcome.ok()) return std::move(outcome).take_error();
  std::string text(trim_unicode_whitespace(utf8_lossy(outcome->err)));
  const int status = outcome->status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
  if (!text.empty()) return fail(std::move(text));
  return fail("exited with " + exit_description(status));
}

}  // namespace tabulo
