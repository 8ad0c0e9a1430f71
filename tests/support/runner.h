#pragma once
// Runs the headless command runner with the given request lines and returns its reply lines.

#include <filesystem>
#include <map>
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

}  // namespace tabulo::test
