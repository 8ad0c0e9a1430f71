/*
 * Starts the program at TABULO_RUNNER_PATH with fork and execve and collects what it replies.
 * run_runner() passes everything through files and reads them after the process has ended;
 * RunnerProcess keeps two pipes open, with send() writing to one and next() reading lines from the
 * other by way of buffer_. finish() closes the input, drains the output and reaps the process, in
 * that order. Environment and arguments are built before the fork, so the child only redirects its
 * streams and execs.
 */
#include "support/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace tabulo::test {
namespace {

// The test's own environment with XDG_CONFIG_HOME pointed at `config_home` and `extra_env` added.
std::vector<std::string> runner_environment(const std::filesystem::path& config_home,
                                            const std::map<std::string, std::string>& extra_env) {
  // A map keeps one entry per name, and later writes win: the inherited variables, then
  // XDG_CONFIG_HOME, then extra_env, which can therefore replace even XDG_CONFIG_HOME.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Splits at the first "=" only, so "A=b=c" keeps the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["XDG_CONFIG_HOME"] = config_home.string();
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<std::string> runner_arguments(const std::vector<std::string>& args) {
  // By convention argv[0] is the program itself; the options follow it.
  std::vector<std::string> out{TABULO_RUNNER_PATH};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// A null-terminated array of the strings' characters, as exec takes them.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  // The pointers reach into the given strings, so that vector has to stay alive and unchanged
  // until execve.
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// An exit with 3 gives 3, and an end by SIGKILL (9) gives 137. 127 can also mean that the child
// failed to redirect its streams or to exec.
int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Using files rather than pipes means that neither side can block on a full pipe, however long the
// requests or replies are.
RunnerResult run_runner(const std::vector<std::string>& requests, const std::filesystem::path& config_home,
                        const std::map<std::string, std::string>& extra_env, const std::vector<std::string>& args) {
  TempDir io;
  const auto in_path = io / "in.jsonl";
  const auto out_path = io / "out.jsonl";
  const auto err_path = io / "err.txt";
  {
    // The inner block closes the stream, so all requests are on disk before the runner opens the
    // file.
    std::ofstream in(in_path);
    for (const auto& r : requests) in << r << "\n";
  }
  std::vector<std::string> env_strings = runner_environment(config_home, extra_env);
  std::vector<char*> envp = pointers(env_strings);
  std::vector<std::string> arg_strings = runner_arguments(args);
  std::vector<char*> argv = pointers(arg_strings);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!freopen(in_path.c_str(), "r", stdin) || !freopen(out_path.c_str(), "w", stdout) ||
        !freopen(err_path.c_str(), "w", stderr)) {
      // _exit skips exit handlers and does not flush stdio buffers, which here are copies of the
      // test process's own.
      _exit(127);
    }
    execve(TABULO_RUNNER_PATH, argv.data(), envp.data());
    // Reached only when execve failed.
    _exit(127);
  }
  int status = 0;
  // Waits with no time limit. The output files are read only after this, when they are complete.
  waitpid(pid, &status, 0);
  RunnerResult result;
  result.exit_code = exit_code(status);
  std::ifstream out(out_path);
  std::string line;
  while (std::getline(out, line)) result.lines.push_back(line);
  result.stderr_text = read_file(err_path);
  return result;
}

RunnerProcess::RunnerProcess(const std::filesystem::path& config_home, const std::vector<std::string>& args) {
  // A runner that has died makes a write fail instead of ending the test process.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC closes the child's copies of all four ends at exec. Otherwise the runner would hold
  // the write end of its own input and never see it end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings = runner_environment(config_home, {});
  std::vector<char*> envp = pointers(env_strings);
  std::vector<std::string> arg_strings = runner_arguments(args);
  std::vector<char*> argv = pointers(arg_strings);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The descriptors dup2 makes do not inherit O_CLOEXEC, so 0 and 1 stay open in the runner.
    if (dup2(in_pipe[0], 0) < 0 || dup2(out_pipe[1], 1) < 0) _exit(127);
    execve(TABULO_RUNNER_PATH, argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // If this write end stayed open here, reads from out_ would never reach the end and finish()
  // would not return.
  close(out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
}

RunnerProcess::~RunnerProcess() {
  // finish() sets pid_ to -1, so a process the test has already finished is not waited for twice.
  if (pid_ > 0) (void)finish();
  if (out_ >= 0) close(out_);
}

// The newline ends the request, so the line must not contain one. write may take only part of the
// text, and the loop goes on from there. After finish() the input is closed and this throws.
void RunnerProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = write(in_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the runner stopped reading its input");
    at += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> RunnerProcess::next(std::chrono::milliseconds limit) {
  // One deadline for the whole call: signals and partial lines do not extend it.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Looks in the buffer first, so lines already read come back even with a limit of zero. After
    // a read of "a\nb", "a" is returned and "b" waits for the rest of its line.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The output has ended. A last line without a newline stays in buffer_ and is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

int RunnerProcess::finish() {
  if (in_ >= 0) {
    // End of input is what tells the runner to stop, so this has to come before the reads and the
    // wait below.
    close(in_);
    in_ = -1;
  }
  if (pid_ <= 0) return -1;
  // Replies not read yet must not hold the runner up: it writes them before it ends.
  std::string rest;
  char chunk[65536];
  while (true) {
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.append(chunk, static_cast<std::size_t>(n));
  }
  // Keeps the drained replies, so next() can still return them after the process has ended.
  buffer_ += rest;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return exit_code(status);
}

}  // namespace tabulo::test
