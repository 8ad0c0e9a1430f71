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
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Runner::Runner(const std::filesystem::path& config_home, const std::vector<std::string>& options) {
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  auto env = environment({{"XDG_CONFIG_HOME", config_home.string()}});
  std::vector<std::string> args{TABULO_RUNNER_PATH};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(TABULO_RUNNER_PATH, argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

Runner::~Runner() {
  close(to_);
  close(from_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

void Runner::send(const std::string& cmd, const Json& args) {
  std::string line = Json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
  if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
}

std::string Runner::receive_raw(const std::string& cmd) {
  std::string reply;
  while (true) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      reply = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      break;
    }
    char chunk[1 << 16];
    ssize_t n = read(from_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("runner ended");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  if (reply.rfind("{\"err\":", 0) == 0) throw std::runtime_error(cmd + ": " + reply);
  return reply;
}

int run_client(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
               bool null_stdin) {
  auto env = environment(extra_env);
  pid_t pid = fork();
  if (pid == 0) {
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double ms_of(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
    return {"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo};
  }
  return {"mariadb", "--no-defaults", "-B", "-N", "-h", need(s.prefix + "HOST"), "-P", need(s.prefix + "PORT"),
          "-u", need(s.prefix + "USER"), "--ssl=0", "-D", need(s.prefix + "DB")};
}

std::map<std::string, std::string> client_env(const Server& s) {
  if (s.driver == Driver::Postgres) return {{"PGPASSWORD", need(s.prefix + "PASSWORD")}};
  return {{"MYSQL_PWD", need(s.prefix + "PASSWORD")}};
}

}  // namespace tabulo::bench
