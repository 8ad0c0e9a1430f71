// Backup benchmark against the test servers: backup_database through the command runner against the vendor's
// dump tool run directly with the same options, password file and output (target <= 1.05). The database holds
// three tables of N rows each (argument 1, default 1,000,000: about 300 MB of dump per server).
//
// Ours is the backup_database request's round trip in a running command runner (the file already picked);
// theirs is the dump tool as a whole process. Median of the runs (argument 2, default 3), alternating.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/tool_run.h"
#include "json/json.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

extern char** environ;

namespace {

using tabulo::Json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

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

// The command runner as a child process, one request and one reply at a time.
class Runner {
 public:
  Runner(const fs::path& config_home, const std::vector<std::string>& options) {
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
  ~Runner() {
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  Json request(const std::string& cmd, const Json& args) {
    Json r{{"cmd", cmd}, {"args", args}};
    std::string line = r.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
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
    Json parsed = Json::parse(reply);
    if (parsed.contains("err")) throw std::runtime_error(cmd + ": " + parsed["err"].get<std::string>());
    return parsed.at("ok");
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

int run_client(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  auto env = environment(extra_env);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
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
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Json config_for(bool pg, const std::string& database) {
  const std::string p = pg ? "TABULO_TEST_PG_" : "TABULO_TEST_MY_";
  return Json{{"id", ""},          {"name", "bench"},         {"driver", pg ? "postgres" : "mysql"},
              {"host", need(p + "HOST")}, {"port", std::stoi(need(p + "PORT"))}, {"user", need(p + "USER")},
              {"database", database}, {"sslMode", "disable"}, {"passwordMode", "ask"},
              {"color", ""},       {"tag", ""},               {"group", ""},
              {"bootstrap", ""},   {"ssh", nullptr}};
}

void bench(bool pg, long rows, int runs) {
  const std::string p = pg ? "TABULO_TEST_PG_" : "TABULO_TEST_MY_";
  const std::string password = need(p + "PASSWORD");
  const std::string db = "bench_backup_" + std::to_string(::getpid());
  tabulo::test::TempDir home, files;
  const fs::path dir = fs::canonical(files.path());
  const fs::path ours_path = dir / "ours.sql", theirs_path = dir / "theirs.sql";
  Runner runner(home.path(), {"--pick", dir.string()});
  runner.request("pick_path", Json{{"mode", "folder"}, {"extensions", Json::array()}});

  const std::string admin_sid =
      runner.request("connect", Json{{"config", config_for(pg, need(p + "DB"))}, {"password", password}})
          .at("id")
          .get<std::string>();
  auto sql = [&](const std::string& sid, const std::string& text) {
    runner.request("execute", Json{{"sessionId", sid}, {"sql", text}});
  };
  sql(admin_sid, "DROP DATABASE IF EXISTS " + db);
  sql(admin_sid, "CREATE DATABASE " + db);
  try {
    const std::string sid =
        runner.request("connect", Json{{"config", config_for(pg, db)}, {"password", password}}).at("id").get<std::string>();
    const std::string n = std::to_string(rows);
    for (const char* t : {"t1", "t2", "t3"}) {
      if (pg) {
        sql(sid, std::string("CREATE TABLE ") + t +
                     " AS SELECT g AS id, md5(g::text) || md5((g + 1)::text) AS a, g * 1.5 AS b, "
                     "timestamptz '2026-01-01' - g * interval '1 second' AS c FROM generate_series(1, " + n + ") g");
      } else {
        sql(sid, std::string("CREATE TABLE ") + t +
                     " (id bigint PRIMARY KEY, a varchar(64), b decimal(20,2), c datetime) ENGINE=InnoDB");
        sql(sid, std::string("INSERT INTO ") + t +
                     " SELECT seq, CONCAT(MD5(seq), MD5(seq + 1)), seq * 1.5, TIMESTAMP '2026-01-01 00:00:00' - INTERVAL seq "
                     "SECOND FROM seq_1_to_" + n);
      }
    }
    runner.request("disconnect", Json{{"sessionId", sid}});

    // The same options, password file and output as the command gives its tool.
    auto pw_file = tabulo::write_temp_file(pg ? "*:*:*:*:" + tabulo::pgpass_password(password) + "\n"
                                              : "[client]\npassword=" + tabulo::mysql_option_password(password) + "\n");
    if (!pw_file.ok()) throw std::runtime_error(pw_file.error());
    const std::string pw_path = pw_file.value()->path().string();
    std::vector<std::string> theirs_cmd;
    std::map<std::string, std::string> theirs_env;
    if (pg) {
      theirs_cmd = {"pg_dump", "-h", need(p + "HOST"), "-p", need(p + "PORT"), "-U", need(p + "USER"),
                    "--dbname=dbname='" + db + "'", "--no-password", "--file=" + theirs_path.string()};
      theirs_env = {{"PGSSLMODE", "disable"}, {"PGPASSFILE", pw_path}};
    } else {
      theirs_cmd = {"mysqldump", "--defaults-extra-file=" + pw_path, "--host=" + need(p + "HOST"),
                    "--port=" + need(p + "PORT"), "--protocol=TCP", "--user=" + need(p + "USER"), "--skip-ssl",
                    "--single-transaction", "--routines", "--triggers", "--result-file=" + theirs_path.string(), "--",
                    db};
    }
    const Json ours_args{{"config", config_for(pg, db)}, {"password", password}, {"database", db},
                         {"path", ours_path.string()}, {"customFormat", false}, {"toolsDir", nullptr}};

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      fs::remove(ours_path);
      fs::remove(theirs_path);
      ours.push_back(ms_of([&] { runner.request("backup_database", ours_args); }));
      theirs.push_back(ms_of([&] {
        if (run_client(theirs_cmd, theirs_env) != 0) throw std::runtime_error("the dump tool failed");
      }));
    }
    const double a = median(ours), b = median(theirs);
    std::printf("backup of 3 x %ld rows, %-10s tabulo %8.1f ms  %-9s %8.1f ms  dump %.0f MB  ratio %.3f (target <= 1.05)\n",
                rows, pg ? "PostgreSQL" : "MariaDB", a, pg ? "pg_dump" : "mysqldump", b,
                static_cast<double>(fs::file_size(ours_path)) / 1e6, a / b);
  } catch (...) {
    sql(admin_sid, "DROP DATABASE IF EXISTS " + db);
    throw;
  }
  runner.request("disconnect", Json{{"sessionId", admin_sid}});
  Runner cleanup(home.path(), {});
  const std::string sid =
      cleanup.request("connect", Json{{"config", config_for(pg, need(p + "DB"))}, {"password", password}})
          .at("id")
          .get<std::string>();
  cleanup.request("execute", Json{{"sessionId", sid}, {"sql", "DROP DATABASE IF EXISTS " + db}});
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const long rows = argc > 1 ? std::stol(argv[1]) : 1'000'000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
    bench(true, rows, runs);
    bench(false, rows, runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
