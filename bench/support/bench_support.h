#pragma once
// What the benchmarks against the test servers share: the command runner as a child process, the vendors'
// clients run as whole processes, the servers' connection settings from the test environment, and timing.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "profiles/connection_config.h"
#include "support/runner.h"

namespace tabulo::bench {

// The variable's value from the environment or the test environment file; throws when neither has it.
std::string need(const std::string& name);

// This process's environment with `extra` added or replacing, as NAME=value strings.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra);

// The command runner as a child process (with `options` on its command line and `config_home` as its
// XDG_CONFIG_HOME), one request and one reply at a time.
class Runner {
 public:
  explicit Runner(const std::filesystem::path& config_home, const std::vector<std::string>& options = {})
      : process_(config_home, options) {}

  void send(const std::string& cmd, const Json& args);
  // The next reply line as written; throws on an error reply.
  std::string receive_raw(const std::string& cmd);
  // The next reply's value; throws on an error reply.
  Json receive(const std::string& cmd) { return Json::parse(receive_raw(cmd)).at("ok"); }

  std::string request_raw(const std::string& cmd, const Json& args) {
    send(cmd, args);
    return receive_raw(cmd);
  }
  Json request(const std::string& cmd, const Json& args) { return Json::parse(request_raw(cmd, args)).at("ok"); }

  pid_t pid() const { return process_.pid(); }

 private:
  test::RunnerProcess process_;
};

// Runs a client program with its output (and with `null_stdin` its input) on /dev/null; the exit status.
int run_client(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
               bool null_stdin = false);

// The wall time `fn` takes, in milliseconds.
double ms_of(const std::function<void()>& fn);

double median(std::vector<double> v);

// A test server: its driver, its name in the figures and its variables' prefix (TABULO_TEST_PG_...).
struct Server {
  Driver driver;
  std::string label;
  std::string prefix;
};

// The two test servers, PostgreSQL first.
std::vector<Server> test_servers();

// The connection settings of the server's test database.
Json config_for(const Server& s);

// The vendor's client for the server up to the statements: psql up to its -d conninfo, mariadb up to its -D
// database.
std::vector<std::string> client_base(const Server& s);

// The client's password variable.
std::map<std::string, std::string> client_env(const Server& s);

}  // namespace tabulo::bench
