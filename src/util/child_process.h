#pragma once
// Running a program to its end: started by its full path with an explicit argument vector (no shell), the
// inherited environment with some variables removed or set, every descriptor but the three standard ones
// closed in the child, standard input from a given descriptor or empty, standard output captured or
// discarded, the error stream captured. With a time limit the program runs in a process group of its own,
// which is killed, with everything the program started, when the limit passes.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/os_error.h"
#include "util/result.h"

namespace tabulo {

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::set<std::string> env_removed;
  std::map<std::string, std::string> env_set;

  void arg(std::string a) { args.push_back(std::move(a)); }
  void remove_env(const std::string& name) {
    env_set.erase(name);
    env_removed.insert(name);
  }
  void set_env(const std::string& name, std::string value) {
    env_removed.erase(name);
    env_set[name] = std::move(value);
  }
};

struct ChildOptions {
  int stdin_fd = -1;         // the child's standard input; -1: the null device
  bool capture_out = true;   // false: standard output goes to the null device
  std::optional<std::chrono::milliseconds> time_limit;
  // How a failure of the system calls is worded.
  std::string (*error_text)(int err) = os_error;
};

struct ChildOutcome {
  bool timed_out = false;  // killed at the time limit; the output is what came before
  int wait_status = 0;     // as waitpid reports it (not set when timed out)
  std::string out;         // raw bytes
  std::string err;

  // The exit code, or -1 when the program ended by a signal.
  int exit_code() const;
};

// Fails with the system's text when the program cannot be started, read or waited for. Once the program has
// ended, what it left in the pipes is taken without waiting for their end: something it started may hold
// them open.
Result<ChildOutcome> run_child(const ChildCommand& command, const ChildOptions& options = {});

}  // namespace tabulo
