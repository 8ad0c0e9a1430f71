/*
 * Runs a program with empty input, gathers its output and error text separately, and kills it when
 * an optional time limit passes. After the spawn, one loop repeats three steps: read what is
 * ready, check for exit, check the deadline. Reading has to go on while the program runs, because
 * a full pipe would block it. The result is an exit code, a `timed_out` outcome holding the text
 * so far, or an error if spawning, polling or waiting fails.
 */
#include "ai/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tabulo {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Closes its descriptor on every return path; -1 marks it closed, which makes `close_now` harmless
// to repeat.
struct Fd {
  int fd = -1;
  ~Fd() { close_now(); }
  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

Result<ChildOutcome> run_child(const ChildOptions& options) {
  std::array<Fd, 2> out_pipe, err_pipe;
  int p[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies made on 1 and 2
  // below do not inherit the flag.
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error(errno));
  out_pipe[0].fd = p[0];
  out_pipe[1].fd = p[1];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error(errno));
  err_pipe[0].fd = p[0];
  err_pipe[1].fd = p[1];

  std::vector<std::string> env_text;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& unset : options.unset_env) drop = drop || name == unset;
    if (!drop) env_text.emplace_back(entry);
  }
  std::vector<char*> envp;
  // Pointers are taken only once `env_text` is complete, since a growing vector moves its strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text;
  arg_text.push_back(options.program);
  for (const auto& a : options.args) arg_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1].fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1].fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own: a time limit kills whatever the program started as well.
  posix_spawnattr_setpgroup(&attr, 0);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // program.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held these write ends, its reads would never see end of file.
  out_pipe[1].close_now();
  err_pipe[1].close_now();
  if (spawned != 0) return fail(os_error(spawned));

  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      options.time_limit ? std::optional(Clock::now() + *options.time_limit) : std::nullopt;
  auto remaining_ms = [&]() -> int {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
  };
  // The negative pid addresses the whole group, whose id equals the child's pid. Waiting
  // afterwards reaps the child so that no zombie remains.
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };

  ChildOutcome outcome;
  std::array<std::string*, 2> sinks = {&outcome.out, &outcome.err};
  std::array<Fd*, 2> fds = {&out_pipe[0], &err_pipe[0]};
  char buffer[8192];
  // Reads what is ready within `wait_ms`; false when nothing was ready.
  auto read_ready = [&](int wait_ms) -> Result<bool> {
    std::array<pollfd, 2> polled{};
    nfds_t n = 0;
    // Maps poll slots back to streams: with output already closed, the error pipe sits in slot 0
    // and `which[0]` is 1.
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (fds[i]->fd < 0) continue;
      polled[n] = pollfd{fds[i]->fd, POLLIN, 0};
      which[n++] = i;
    }
    // A program may close both streams and keep running; sleeping here stops the main loop from
    // spinning.
    if (n == 0) {
      if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return false;
    }
    const int ready = ::poll(polled.data(), n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) return true;
      return fail(os_error(errno));
    }
    for (nfds_t k = 0; k < n; ++k) {
      // Any event leads to a read, a hang-up included: the read then returns 0 and the stream is
      // closed.
      if (polled[k].revents == 0) continue;
      const int i = which[k];
      const ssize_t got = ::read(fds[i]->fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i]->close_now();
      }
    }
    return ready > 0;
  };

  int status = 0;
  while (true) {
    // Waits are capped at 100 ms so that an exit is noticed even if a descendant holds the pipes
    // open in silence. With 30 ms left, the wait is 30.
    int wait_ms = 100;
    if (deadline) wait_ms = std::min(wait_ms, remaining_ms());
    auto got = read_ready(wait_ms);
    if (!got.ok()) {
      kill_group();
      return std::move(got).take_error();
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) return fail(os_error(errno));
    if (done == pid) {
      // The program has ended: take what it left in the pipes. Something it started may hold them open,
      // so this does not wait for their end.
      while (fds[0]->fd >= 0 || fds[1]->fd >= 0) {
        auto more = read_ready(0);
        if (!more.ok() || !more.value()) break;
      }
      break;
    }
    // Comes after the exit check, so a program found to have ended is reported with its exit code
    // even if the limit has just passed.
    if (deadline && Clock::now() >= *deadline) {
      kill_group();
      outcome.timed_out = true;
      return outcome;
    }
  }
  // Death by a signal is reported as -1.
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace tabulo
