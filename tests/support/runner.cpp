#include "support/runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace tabulo::test {

RunnerResult run_runner(const std::vector<std::string>& requests, const std::filesystem::path& config_home,
                        const std::map<std::string, std::string>& extra_env, const std::vector<std::string>& args) {
  TempDir io;
  const auto in_path = io / "in.jsonl";
  const auto out_path = io / "out.jsonl";
  const auto err_path = io / "err.txt";
  {
    std::ofstream in(in_path);
    for (const auto& r : requests) in << r << "\n";
  }
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["XDG_CONFIG_HOME"] = config_home.string();
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!freopen(in_path.c_str(), "r", stdin) || !freopen(out_path.c_str(), "w", stdout) ||
        !freopen(err_path.c_str(), "w", stderr)) {
      _exit(127);
    }
    std::vector<std::string> arg_strings{TABULO_RUNNER_PATH};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(TABULO_RUNNER_PATH, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunnerResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream out(out_path);
  std::string line;
  while (std::getline(out, line)) result.lines.push_back(line);
  result.stderr_text = read_file(err_path);
  return result;
}

}  // namespace tabulo::test
