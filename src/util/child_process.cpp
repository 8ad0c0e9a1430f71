/*
 * Runs a program to its end, collecting its error output and, on request, its standard output. The
 * pipes and argument arrays are prepared first, then the program is spawned, and one loop
 * alternates between reading the pipes and checking whether the program has ended. Once the pipes
 * are closed, what remains is waiting for the exit status. With a time limit, passing it at either
 * stage kills the program's whole process group and returns the output gathered so far.
 */
#include "util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <thread>

#include "util/unique_fd.h"

extern char** environ;

namespace tabulo {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for output lasts before the program's end is checked again: a program that has ended
// while something it started still holds the pipes is noticed this late.
constexpr int kPollSliceMs = 100;

// Inherited entries that are removed or overridden are dropped before the new values are appended,
// so an override never sits beside the old value. A name in both sets ends up set.
std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (command.env_removed.count(name) != 0 || command.env_set.count(name) != 0) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : command.env_set) out.push_back(name + "=" + value);
  return out;
}

// The pointers refer into `texts`, which must outlive the result and stay unmodified. The closing
// null is the end mark that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// A program ended by a signal has no exit code and gives -1.
int ChildOutcome::exit_code() const { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

Result<ChildOutcome> run_child(const ChildCommand& command, const ChildOptions& options) {
  auto failure = [&](int err) { return fail(options.error_text(err)); };

  std::array<UniqueFd, 2> err_pipe, out_pipe;  // read end, write end
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return failure(errno);
  err_pipe[0].reset(p[0]);
  err_pipe[1].reset(p[1]);
  if (options.capture_out) {
    if (::pipe2(p, O_CLOEXEC) != 0) return failure(errno);
    out_pipe[0].reset(p[0]);
    out_pipe[1].reset(p[1]);
  }

  std::vector<std::string> env_text = child_environment(command);
  std::vector<std::string> arg_text;
  arg_text.push_back(command.program.string());
  arg_text.insert(arg_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> envp = pointers(env_text);
  std::vector<char*> argv = pointers(arg_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.capture_out) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1].get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1].get(), 2);
  // Nothing of ours (sockets, the display connection, other children's pipes) reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // Signal mask and ignored signals survive an exec, so both are reset; otherwise the program
  // would inherit this process's choices.
  posix_spawnattr_setsigmask(&attr, &no_signals);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.time_limit) {
    // A group of its own: the time limit ends whatever the program started as well.
    posix_spawnattr_setpgroup(&attr, 0);
    // Group 0 means a new group whose id is the child's pid, which kill_group relies on.
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno. The program is taken as
  // a path, without a PATH search.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or reading would never reach end of file.
  err_pipe[1].reset();
  out_pipe[1].reset();
  if (spawned != 0) return failure(spawned);

  const bool deadline = options.time_limit.has_value();
  const Clock::time_point end_by = Clock::now() + options.time_limit.value_or(std::chrono::milliseconds(0));
  // With 30 ms left this gives 30, with 5 s left 100, and past the deadline 0.
  auto slice_ms = [&]() -> int {
    if (!deadline) return kPollSliceMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_by - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kPollSliceMs));
  };
  auto past_deadline = [&] { return deadline && Clock::now() >= end_by; };

  ChildOutcome outcome;
  int status = 0;
  bool ended = false;
  std::optional<int> io_error;
  // True once there is nothing more to wait for, including when waitpid fails; false only under
  // WNOHANG while the program still runs.
  auto reaped = [&](int how) {
    while (true) {
      const pid_t r = ::waitpid(pid, &status, how);
      if (r == pid) return true;
      if (r == 0) return false;
      if (errno == EINTR) continue;
      io_error = errno;
      return true;  // nothing left to wait for
    }
  };
  // Called only under a time limit and before the child is reaped, so the pid still names its
  // group.
  auto kill_group = [&] {
    ::kill(-pid, SIGKILL);
    reaped(0);
    outcome.timed_out = true;
  };

  // Both pipes are polled together, so a program that fills one cannot block while the other is
  // being read.
  std::array<UniqueFd*, 2> pipes = {&err_pipe[0], &out_pipe[0]};
  std::array<std::string*, 2> sinks = {&outcome.err, &outcome.out};
  char buffer[1 << 14];
  // Reads what is ready within `wait_ms`; false when nothing was.
  auto read_ready = [&](int wait_ms) {
    std::array<pollfd, 2> polled{};
    std::array<std::size_t, 2> which{};
    nfds_t n = 0;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (!pipes[i]->valid()) continue;
      polled[n] = pollfd{pipes[i]->get(), POLLIN, 0};
      // Closed pipes are left out of the poll, so slots shift: with only standard output open,
      // slot 0 maps to pipe 1.
      which[n++] = i;
    }
    const int ready = ::poll(polled.data(), n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) return true;
      io_error = errno;
      for (auto* fd : pipes) fd->reset();
      return false;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A hang-up also sets revents; read then returns the remaining data first and 0 at the end,
      // which closes the pipe.
      if (polled[k].revents == 0) continue;
      const std::size_t i = which[k];
      const ssize_t got = ::read(pipes[i]->get(), buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got < 0) io_error = errno;
        pipes[i]->reset();
      }
    }
    return ready > 0;
  };
  auto pipes_open = [&] { return pipes[0]->valid() || pipes[1]->valid(); };

  while (pipes_open()) {
    read_ready(slice_ms());
    if (!pipes_open()) break;
    if (reaped(WNOHANG)) {
      ended = true;
      // Output written before the exit is still in the pipes, so it is drained without waiting. A
      // surviving descendant that holds a pipe open but writes nothing cannot delay the return.
      while (pipes_open() && read_ready(0)) {
      }
      break;
    }
    if (past_deadline()) {
      kill_group();
      return outcome;
    }
  }
  for (auto* fd : pipes) fd->reset();

  // The pipes are closed; the program is ending or has closed them itself.
  if (!ended && !deadline) {
    ended = reaped(0);
  }
  // Reached unfinished only with a time limit, as the blocking wait above covers the other case.
  // Pauses grow 1, 2, 4 up to 100 ms, cut to the time left but at least 1 ms.
  for (int step_ms = 1; !ended; step_ms = std::min(step_ms * 2, kPollSliceMs)) {
    if (reaped(WNOHANG)) break;
    if (past_deadline()) {
      kill_group();
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step_ms, std::max(slice_ms(), 1))));
  }
  // A read or poll error is reported only here, after the wait, so the child is not left as a
  // zombie.
  if (io_error) return failure(*io_error);
  outcome.wait_status = status;
  return outcome;
}

}  // namespace tabulo
