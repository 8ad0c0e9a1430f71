/*
 * Supplies the benchmarks with connection settings, child processes and timing. Settings are
 * looked up by joining a server's prefix to a suffix such as PORT, and a missing one throws. One
 * `Server` value feeds both sides of a comparison: `config_for` describes the connection for the
 * runner, while `client_base` and `client_env` go to `run_client` for the vendor's program. Both
 * sides turn encryption off, so it does not skew the times. On the runner, each `send` is to be
 * matched by one receive, which takes the next reply.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/test_env.h"

extern char** environ;

namespace tabulo::bench {

std::string need(const std::string& name) {
  auto v = tabulo::test::env(name);
  if (!v) throw std::runtime_error(name + " is not set; run through scripts/bench.sh");
  return *v;
}

std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Extras are applied after the inherited values and so win; the map also keeps any name from
  // appearing twice.
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

void Runner::send(const std::string& cmd, const Json& args) {
  process_.send(Json{{"cmd", cmd}, {"args", args}}.dump());
}

std::string Runner::receive_raw(const std::string& cmd) {
  auto reply = process_.next(std::chrono::hours(1));
  if (!reply) throw std::runtime_error("runner ended");
  // Looking only at the first characters avoids parsing a large reply here. `cmd` serves just to
  // label the error.
  if (reply->rfind("{\"err\":", 0) == 0) throw std::runtime_error(cmd + ": " + *reply);
  return *reply;
}

int run_client(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
               bool null_stdin) {
  auto env = environment(extra_env);
  pid_t pid = fork();
  if (pid == 0) {
    // Opened for reading too when it doubles as the client's standard input.
    int devnull = open("/dev/null", null_stdin ? O_RDWR : O_WRONLY);
    if (null_stdin) dup2(devnull, 0);
    dup2(devnull, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Failure is returned, not thrown, so callers must check: 127 also stands for a program that
  // could not be started, 128 for one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double ms_of(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The list must not be empty; for 1, 2, 3, 4 the result is 3, the upper middle.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<Server> test_servers() {
  return {{Driver::Postgres, "PostgreSQL", "TABULO_TEST_PG_"}, {Driver::Mysql, "MariaDB", "TABULO_TEST_MY_"}};
}

Json config_for(const Server& s) {
  return Json{{"id", ""},
              {"name", "bench"},
              {"driver", s.driver == Driver::Postgres ? "postgres" : "mysql"},
              {"host", need(s.prefix + "HOST")},
              {"port", std::stoi(need(s.prefix + "PORT"))},
              {"user", need(s.prefix + "USER")},
              {"database", need(s.prefix + "DB")},
              {"sslMode", "disable"},
              {"passwordMode", "ask"},
              {"color", ""},
              {"tag", ""},
              {"group", ""},
              {"bootstrap", ""},
              {"ssh", nullptr}};
}

std::vector<std::string> client_base(const Server& s) {
  if (s.driver == Driver::Postgres) {
    const std::string conninfo = "host=" + need(s.prefix + "HOST") + " port=" + need(s.prefix + "PORT") +
                                 " user=" + need(s.prefix + "USER") + " dbname=" + need(s.prefix + "DB") +
                                 " sslmode=disable";
    // ON_ERROR_STOP makes psql stop at a failing statement in a script and exit non-zero, which
    // `run_client` then returns.
    return {"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo};
  }
  return {"mariadb", "--no-defaults", "-B", "-N", "-h", need(s.prefix + "HOST"), "-P", need(s.prefix + "PORT"),
          "-u", need(s.prefix + "USER"), "--ssl=0", "-D", need(s.prefix + "DB")};
}

// Passing the password in the environment keeps it out of the argument list that process listings
// show.
std::map<std::string, std::string> client_env(const Server& s) {
  if (s.driver == Driver::Postgres) return {{"PGPASSWORD", need(s.prefix + "PASSWORD")}};
  return {{"MYSQL_PWD", need(s.prefix + "PASSWORD")}};
}

}  // namespace tabulo::bench
