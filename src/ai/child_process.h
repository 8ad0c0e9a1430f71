#pragma once
// Runs a program to its end with its output captured: started by full path with an argument list, standard
// input empty, the inherited environment minus some variables, in a process group of its own so that a time
// limit ends the program and everything it started.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tabulo {

struct ChildOptions {
  std::string program;  // full path
  std::vector<std::string> args;
  std::vector<std::string> unset_env;
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildOutcome {
  bool timed_out = false;  // the group was killed at the time limit
  int exit_code = -1;      // -1 when the program ended by a signal
  std::string out;         // raw bytes
  std::string err;
};

// Fails with the operating system's text when the program cannot be started or read.
Result<ChildOutcome> run_child(const ChildOptions& options);

}  // namespace tabulo
