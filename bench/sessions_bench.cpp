// Benchmark: `execute` of a SELECT returning 100,000 rows x 10 columns through the headless command runner,
// reply included, against the vendors' command-line clients printing the same rows, in the same run, on
// PostgreSQL and MariaDB; and the runner's peak memory above its idle size relative to the reply's size.
//
// Usage: tabulo-bench-sessions <runner> <env file> [runs]
// Prints one line per figure; ratios compare medians of `runs` runs (default 5).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Collects NAME=value lines, with or without a leading `export `. Lines with no equals sign are
// skipped, and a later line for the same name replaces the earlier one.
std::map<std::string, std::string> read_env(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    // Strips shell quoting by dropping the first and last characters, so 'abc' is stored as abc.
    // The size check leaves a lone quote alone.
    if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
    out[line.substr(0, eq)] = v;
  }
  return out;
}

// Nothing is released on destruction: `finish` closes the pipe and reaps the process, so each
// spawned child needs one call to it.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
};

// Starts a child whose standard output goes to `out_file` (or /dev/null when empty).
Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_file) {
  int in_pipe[2];
  if (pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(in_pipe[0], 0);
    int out = open(out_file.empty() ? "/dev/null" : out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    int null_err = open("/dev/null", O_WRONLY);
    dup2(null_err, 2);
    // The child must also drop its copy of the pipe's write end. While it held one, its own
    // standard input would never reach end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out}) close(fd);
    // These arrays only point into the caller's strings; exec needs each to end with a null
    // pointer.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    // Reached only if exec fails. `_exit` avoids flushing output buffers copied from the parent,
    // and status 127 makes `finish` throw.
    _exit(127);
  }
  close(in_pipe[0]);
  c.in = in_pipe[1];
  return c;
}

// Waits for the child; returns its peak resident size in KiB.
long finish(Child& c) {
  // The input is closed before waiting: a child that reads until end of input would otherwise not
  // exit, and `wait4` would block.
  if (c.in >= 0) close(c.in);
  int status = 0;
  rusage ru{};
  // `wait4` reports the usage of this one child, where the total for all children would carry over
  // the peak of an earlier, larger run.
  wait4(c.pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
  return ru.ru_maxrss;
}

void write_line(int fd, const std::string& s) {
  std::string line = s + "\n";
  std::size_t off = 0;
  // One `write` may take only part of a long line, so the loop continues from the first byte not
  // yet accepted.
  while (off < line.size()) {
    ssize_t n = write(fd, line.data() + off, line.size() - off);
    if (n <= 0) throw std::runtime_error("write");
    off += static_cast<std::size_t>(n);
  }
}

// Waits until the file holds `count` complete lines and returns the last of them.
std::string wait_for_line(const std::string& path, std::size_t count) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    // The file is reopened and counted from its start on every poll, so a line seen half written
    // is read whole on a later pass.
    std::ifstream in(path);
    std::string line, last;
    std::size_t n = 0;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      ++n;
      last = line;
    }
    if (n >= count) return last;
    // This pause falls inside the time `run_runner` measures, so a longer one would count against
    // the runner.
    usleep(200);
  }
  throw std::runtime_error("no reply from the runner");
}

// Children get only these variables, where set. Client settings in the calling shell, such as
// PGHOST, therefore cannot change what is measured.
std::vector<std::string> base_env() {
  std::vector<std::string> env;
  for (const char* keep : {"PATH", "HOME", "LANG"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  return env;
}

struct RunnerRun {
  double total_ms;  // process start to exit, every reply written
  long peak_kib;
  std::size_t reply_bytes;
};

// One runner process: connect (waiting for its reply, which carries the session id), then execute; the
// process ends once every reply is written. Replies go to a file, as the CLI's rows go to
// /dev/null.
RunnerRun run_runner(const std::string& runner, const json& config, const std::string& password, const std::string& sql,
                     const std::string& config_home) {
  auto env = base_env();
  env.push_back("XDG_CONFIG_HOME=" + config_home);
  const std::string out = config_home + "/replies.jsonl";
  // The child truncates the file only after the fork. Without this removal, the wait below could
  // pick up the connect reply of the previous run, with its old session id.
  unlink(out.c_str());
  const auto start = Clock::now();
  Child c = spawn({runner}, env, out);
  write_line(c.in, json{{"cmd", "connect"}, {"args", {{"config", config}, {"password", password}}}}.dump());
  json connected = json::parse(wait_for_line(out, 1));
  if (!connected.contains("ok")) throw std::runtime_error("connect: " + connected.dump());
  const std::string id = connected["ok"]["id"];
  // With empty `sql` the runner only connects and exits, which gives the idle memory figure;
  // `reply_bytes` then stays 0.
  if (!sql.empty()) write_line(c.in, json{{"cmd", "execute"}, {"args", {{"sessionId", id}, {"sql", sql}}}}.dump());
  RunnerRun r{};
  // Closing the input lets the runner end, and its exit means the reply file is complete. The
  // clock stops before that file is read, so checking the reply costs no measured time.
  r.peak_kib = finish(c);
  r.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!sql.empty()) {
    std::ifstream in(out);
    std::string line;
    // The first line is the connect reply and is read only to be skipped; the second is the reply
    // to `execute`.
    std::getline(in, line);
    std::getline(in, line);
    if (line.rfind("{\"ok\":", 0) != 0) throw std::runtime_error("execute: " + line.substr(0, 300));
    // The opening wrapper is 6 characters and the closing brace 1, so a line of 107 bytes counts
    // as a reply of 100.
    r.reply_bytes = line.size() - 7;  // without {"ok": and }
  }
  return r;
}

// Times the client from before its start to its exit, connecting included, the same span as
// `total_ms` of a runner run.
double run_cli(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  auto env = base_env();
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const auto start = Clock::now();
  Child c = spawn(argv, env, "");
  finish(c);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy. With an even count it takes the upper middle value, so 1, 2, 3, 4 gives 3;
// the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string("setup failed: ") + what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <runner> <env file> [runs]\n", argv[0]);
    return 2;
  }
  const std::string runner = argv[1];
  auto e = read_env(argv[2]);
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  // `mkdtemp` writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char home_template[] = "/tmp/tabulo-bench-XXXXXX";
  const std::string config_home = mkdtemp(home_template);
  const std::string sql = "SELECT * FROM bench_rows ORDER BY id";

  // The table: integers, text, timestamps, numerics, nulls and a boolean.
  const std::string pg_cli = "PGPASSWORD='" + e["TABULO_TEST_PG_PASSWORD"] + "' psql -X -q -h 127.0.0.1 -p " +
                             e["TABULO_TEST_PG_PORT"] + " -U " + e["TABULO_TEST_PG_USER"] + " -d " + e["TABULO_TEST_PG_DB"];
  // A table left by an earlier run is reused, so a changed definition takes effect only after the
  // old table is dropped. Row 3 has n 21, amount 0.4286, ratio 4.5, a null `maybe` and a false
  // flag.
  check(std::system((pg_cli + " -c \"SET client_min_messages = warning; CREATE TABLE IF NOT EXISTS bench_rows AS SELECT g AS id, g * 7 AS n, 'name ' || g AS "
                              "name, md5(g::text) AS hash, timestamp '2024-01-01' + g * interval '1 minute' AS ts, "
                              "timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS tz, "
                              "(g / 7.0)::numeric(12,4) AS amount, (g * 1.5)::numeric AS ratio, CASE WHEN g % 3 = 0 "
                              "THEN NULL ELSE g END AS maybe, g % 2 = 0 AS flag FROM generate_series(1, 100000) g\"")
                                 .c_str()),
        "PostgreSQL table");
  // The password must follow -p without a space; as a separate word the client would take it for
  // the database name.
  const std::string my_cli = "mariadb --no-defaults -h 127.0.0.1 -P " + e["TABULO_TEST_MY_PORT"] + " -u " +
                             e["TABULO_TEST_MY_USER"] + " -p'" + e["TABULO_TEST_MY_PASSWORD"] + "' " +
                             e["TABULO_TEST_MY_DB"];
  // The same columns computed in MariaDB's dialect, with rows drawn from the virtual table
  // seq_1_to_100000 of its Sequence engine. Changes here and in the PostgreSQL statement belong
  // together, or the two servers' figures stop describing similar data.
  check(std::system((my_cli + " -e \"CREATE TABLE IF NOT EXISTS bench_rows AS SELECT seq AS id, seq * 7 AS n, "
                              "CONCAT('name ', seq) AS name, MD5(seq) AS hash, TIMESTAMP '2024-01-01 00:00:00' + "
                              "INTERVAL seq MINUTE AS ts, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND AS tz, "
                              "CAST(seq / 7 AS DECIMAL(12,4)) AS amount, CAST(seq * 1.5 AS DECIMAL(14,1)) AS ratio, "
                              "IF(seq % 3 = 0, NULL, seq) AS maybe, seq % 2 = 0 AS flag FROM seq_1_to_100000\"")
                                 .c_str()),
        "MariaDB table");

  // Holds both ways into one server: `config` and `password` for the runner, `cli` and `cli_env`
  // for the vendor's client. Both must name the same database and ask for encryption alike, or the
  // time ratio compares different work.
  struct Target {
    const char* name;
    json config;
    std::string password;
    std::vector<std::string> cli;
    std::vector<std::string> cli_env;
  };
  // The client switches (-A -t for psql, -B -N for mariadb) print bare rows without alignment or
  // headings, which keeps formatting work out of the client's time.
  const std::vector<Target> targets = {
      {"PostgreSQL",
       json{{"name", "bench"}, {"driver", "postgres"}, {"host", "127.0.0.1"},
            {"port", std::stoi(e["TABULO_TEST_PG_PORT"])}, {"user", e["TABULO_TEST_PG_USER"]},
            {"database", e["TABULO_TEST_PG_DB"]}, {"sslMode", "prefer"}},
       e["TABULO_TEST_PG_PASSWORD"],
       {"psql", "-X", "-A", "-t", "-h", "127.0.0.1", "-p", e["TABULO_TEST_PG_PORT"], "-U", e["TABULO_TEST_PG_USER"], "-d",
        e["TABULO_TEST_PG_DB"], "-c", sql},
       {"PGPASSWORD=" + e["TABULO_TEST_PG_PASSWORD"], "PGSSLMODE=prefer"}},
      {"MariaDB",
       json{{"name", "bench"}, {"driver", "mysql"}, {"host", "127.0.0.1"},
            {"port", std::stoi(e["TABULO_TEST_MY_PORT"])}, {"user", e["TABULO_TEST_MY_USER"]},
            {"database", e["TABULO_TEST_MY_DB"]}, {"sslMode", "prefer"}},
       e["TABULO_TEST_MY_PASSWORD"],
       {"mariadb", "--no-defaults", "--ssl", "-h", "127.0.0.1", "-P", e["TABULO_TEST_MY_PORT"], "-u",
        e["TABULO_TEST_MY_USER"], "-p" + e["TABULO_TEST_MY_PASSWORD"], "-B", "-N", "-e", sql, e["TABULO_TEST_MY_DB"]},
       {}},
  };

  int failed = 0;
  for (const auto& t : targets) {
    // Warm the server's cache and the page cache of the executables.
    (void)run_cli(t.cli, t.cli_env);
    (void)run_runner(runner, t.config, t.password, sql, config_home);
    std::vector<double> cli_ms, runner_ms;
    long peak = 0;
    std::size_t reply = 0;
    // Client and runner take turns, so a slow spell of the machine or server tends to touch both
    // medians.
    for (int i = 0; i < runs; ++i) {
      cli_ms.push_back(run_cli(t.cli, t.cli_env));
      RunnerRun r = run_runner(runner, t.config, t.password, sql, config_home);
      runner_ms.push_back(r.total_ms);
      // Memory keeps the worst run while time uses the median. The reply size is simply that of
      // the last run, as the query and table do not change between runs.
      peak = std::max(peak, r.peak_kib);
      reply = r.reply_bytes;
    }
    // The baseline is the largest peak of three runs that connect and execute nothing.
    long idle = 0;
    for (int i = 0; i < 3; ++i) idle = std::max(idle, run_runner(runner, t.config, t.password, "", config_home).peak_kib);
    const double ratio = median(runner_ms) / median(cli_ms);
    // Peaks are in KiB and the reply in bytes, hence the 1024. A peak of 40,000 KiB, an idle size
    // of 20,000 KiB and a reply of 10,000,000 bytes give 2.05.
    const double memory = static_cast<double>(peak - idle) * 1024.0 / static_cast<double>(reply);
    std::printf("%s: runner %.1f ms, CLI %.1f ms, time ratio %.2f (target <= 1.00)\n", t.name, median(runner_ms),
                median(cli_ms), ratio);
    std::printf("%s: reply %.1f MB, runner peak %.1f MB, idle %.1f MB, (peak - idle) / reply %.2f (target <= 3.00)\n",
                t.name, static_cast<double>(reply) / 1e6, static_cast<double>(peak) / 1024.0,
                static_cast<double>(idle) / 1024.0, memory);
    // A server missing both limits still counts once.
    if (ratio > 1.0 || memory > 3.0) ++failed;
  }
  std::system(("rm -rf '" + config_home + "'").c_str());
  std::printf(failed == 0 ? "all targets met\n" : "%d target(s) missed\n", failed);
  return 0;
}
