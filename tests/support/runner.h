#pragma once
// Runs the headless command runner: with all request lines at once (run_runner), or as a live process that takes
// requests and gives replies as a test goes (RunnerProcess).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tabulo::test {

struct RunnerResult {
  int exit_code = -1;
  std::vector<std::string> lines;  // one per reply, in request order
  std::string stderr_text;
};

// `config_home` becomes XDG_CONFIG_HOME of the runner; `extra_env` adds or replaces variables; `args` are the
// runner's options (`--pick PATH`).
RunnerResult run_runner(const std::vector<std::string>& requests, const std::filesystem::path& config_home,
                        const std::map<std::string, std::string>& extra_env = {},
                        const std::vector<std::string>& args = {});

// The runner as a live process, for requests that use what an earlier reply said (a session id). Its standard
// error goes to the test's.
class RunnerProcess {
 public:
  explicit RunnerProcess(const std::filesystem::path& config_home, const std::vector<std::string>& args = {});
  ~RunnerProcess();
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  void send(const std::string& line);
  // The next reply line, or no value when none came within `limit` or the output has ended.
  std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(120));
  // Ends the input and waits for the process: its exit code, or 128 and the signal that ended it.
  int finish();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace tabulo::test
