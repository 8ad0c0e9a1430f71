// Query benchmarks against the test servers, each a ratio against the vendors' command-line client in the
// same run:
//   fetch_table of a 100,000-row page (10 mixed columns, sorted, with its count) through the command runner,
//     against psql -A -t -c / mariadb -B -N -e of the same SELECT and COUNT into /dev/null (target <= 1.1);
//   search_database over 200 tables x 1,000 rows, against one psql / mariadb run of the same predicates as one
//     hand-written COUNT per table (target <= 1.5).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/schema/records.h"
#include "db/schema/search.h"
#include "db/sql_quote.h"
#include "json/json.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

extern char** environ;

namespace {

using tabulo::Driver;
using tabulo::Json;
using Clock = std::chrono::steady_clock;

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
  explicit Runner(const std::filesystem::path& config_home) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    auto env = environment({{"XDG_CONFIG_HOME", config_home.string()}});
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> envp;
      for (auto& s : env) envp.push_back(s.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(TABULO_RUNNER_PATH), nullptr};
      execve(TABULO_RUNNER_PATH, argv, envp.data());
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

  // The reply's value; throws on an error reply.
  std::string request_raw(const std::string& cmd, const Json& args) {
    Json r = Json::object();
    r["cmd"] = cmd;
    r["args"] = args;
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
    if (reply.rfind("{\"err\":", 0) == 0) throw std::runtime_error(cmd + ": " + reply);
    return reply;
  }
  Json request(const std::string& cmd, const Json& args) { return Json::parse(request_raw(cmd, args)).at("ok"); }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

// Runs a client program with its output thrown away; the exit status.
int run_client(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env) {
  auto env = environment(extra_env);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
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

struct Server {
  Driver driver;
  std::string label;
  std::string prefix;  // environment variable prefix
};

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

// The command line of the vendor's client running `sql` (a statement list) or a file of statements.
std::vector<std::string> client_command(const Server& s, const std::string& sql, bool file) {
  if (s.driver == Driver::Postgres) {
    const std::string conninfo = "host=" + need(s.prefix + "HOST") + " port=" + need(s.prefix + "PORT") +
                                 " user=" + need(s.prefix + "USER") + " dbname=" + need(s.prefix + "DB") +
                                 " sslmode=disable";
    return {"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo, file ? "-f" : "-c", sql};
  }
  return {"mariadb",
          "--no-defaults",
          "-B",
          "-N",
          "-h",
          need(s.prefix + "HOST"),
          "-P",
          need(s.prefix + "PORT"),
          "-u",
          need(s.prefix + "USER"),
          "--ssl=0",
          "-D",
          need(s.prefix + "DB"),
          "-e",
          file ? "source " + sql : sql};
}

std::map<std::string, std::string> client_env(const Server& s) {
  if (s.driver == Driver::Postgres) return {{"PGPASSWORD", need(s.prefix + "PASSWORD")}};
  return {{"MYSQL_PWD", need(s.prefix + "PASSWORD")}};
}

void report(const std::string& what, double ours, double theirs, const std::string& baseline, double target) {
  const double ratio = ours / theirs;
  std::printf("%-52s tabulo %8.1f ms  %-8s %8.1f ms  ratio %.2f (target <= %.1f)%s\n", what.c_str(), ours,
              baseline.c_str(), theirs, ratio, target, ratio <= target ? "" : "  MISSED");
  std::fflush(stdout);
}

void bench_fetch(Runner& runner, const Server& s, const std::string& sid, const std::string& schema) {
  const bool pg = s.driver == Driver::Postgres;
  const std::string t = tabulo::qualified_name(s.driver, schema, "wide");
  const std::string fill =
      pg ? "INSERT INTO " + t +
               " SELECT g, g % 1000, g::bigint * 7919, (g % 100000) / 7.0, 'text value ' || g, md5(g::text), "
               "timestamp '2024-01-01' + g * interval '1 minute', g % 2 = 0, g / 3.0, date '2020-01-01' + (g % 2000) "
               "FROM generate_series(1, 150000) g"
         : "INSERT INTO " + t +
               " SELECT seq, seq % 1000, seq * 7919, (seq % 100000) / 7.0, concat('text value ', seq), md5(seq), "
               "timestamp '2024-01-01 00:00:00' + interval seq minute, seq % 2 = 0, seq / 3.0, date '2020-01-01' "
               "+ interval (seq % 2000) day FROM seq_1_to_150000";
  runner.request("execute",
                 Json{{"sessionId", sid},
                      {"sql", "CREATE TABLE " + t +
                                  " (id int PRIMARY KEY, i int, b bigint, n numeric(12,2), "
                                  "t text, v varchar(40), ts timestamp, flag boolean, d double precision, dt date)"}});
  runner.request("execute", Json{{"sessionId", sid}, {"sql", fill}});
  runner.request("execute", Json{{"sessionId", sid}, {"sql", pg ? "ANALYZE " + t : "ANALYZE TABLE " + t}});

  const Json fetch_args{{"sessionId", sid},
                        {"query", Json{{"schema", schema},
                                       {"table", "wide"},
                                       {"limit", 100000},
                                       {"offset", 0},
                                       {"sorts", Json::array({Json{{"column", "v"}, {"desc", false}}})}}}};
  const Json first = runner.request("fetch_table", fetch_args);
  const std::string select = first.at("sql").get<std::string>();
  const std::string count = "SELECT COUNT(*) FROM " + t;
  if (first.at("result").at("rows").size() != 100000) throw std::runtime_error("page is not 100,000 rows");
  // psql takes the two statements as two -c options; mariadb as one text.
  std::vector<std::string> psql = client_command(s, pg ? select : select + "; " + count, false);
  if (pg) {
    psql.push_back("-c");
    psql.push_back(count);
  }
  if (run_client(psql, client_env(s)) != 0) throw std::runtime_error("client failed");

  std::vector<double> ours, theirs;
  for (int i = 0; i < 7; ++i) {
    ours.push_back(ms_of([&] { runner.request_raw("fetch_table", fetch_args); }));
    theirs.push_back(ms_of([&] { run_client(psql, client_env(s)); }));
  }
  report("fetch_table 100,000 rows x 10 columns, " + s.label, median(ours), median(theirs), pg ? "psql" : "mariadb",
         1.1);
}

void bench_search(Runner& runner, const Server& s, const std::string& sid, const std::string& schema) {
  const bool pg = s.driver == Driver::Postgres;
  std::string ddl;
  for (int k = 0; k < 200; ++k) {
    const std::string t = tabulo::qualified_name(s.driver, schema, "t" + std::to_string(k));
    ddl +=
        "CREATE TABLE " + t + " (id int PRIMARY KEY, name varchar(60), note text, amount numeric(10,2), created date);";
    const std::string needle = k % 2 == 0 ? "needle" : "hay";
    ddl +=
        pg ? "INSERT INTO " + t + " SELECT g, 'name ' || g, CASE WHEN g % 97 = 0 THEN 'a " + needle +
                 " here' ELSE 'plain note ' || g END, g * 1.5, date '2020-01-01' + g FROM generate_series(1, 1000) g;"
           : "INSERT INTO " + t + " SELECT seq, concat('name ', seq), IF(seq % 97 = 0, 'a " + needle +
                 " here', concat('plain note ', seq)), seq * 1.5, date '2020-01-01' + interval seq day FROM "
                 "seq_1_to_1000;";
  }
  runner.request("run_statements",
                 Json{{"sessionId", sid}, {"statements", Json::array({ddl})}, {"transaction", false}});

  const Json search_args{{"sessionId", sid}, {"schema", schema}, {"term", "needle"}};
  const Json hits = runner.request("search_database", search_args);
  if (hits.size() != 100) throw std::runtime_error("search found " + std::to_string(hits.size()) + " tables, not 100");

  // The same predicates by hand: one COUNT per table, in one client run.
  tabulo::test::TempDir dir;
  const auto file = dir / "search.sql";
  {
    std::ofstream out(file);
    const std::string pattern = tabulo::search_pattern_literal(s.driver, "needle");
    tabulo::TableStructure st;
    for (const char* c : {"id", "name", "note", "amount", "created"}) {
      tabulo::ColumnInfo col;
      col.name = c;
      st.columns.push_back(col);
    }
    const std::string where = tabulo::search_where(s.driver, st, pattern);
    for (int k = 0; k < 200; ++k) {
      out << tabulo::search_count_sql(s.driver, schema, "t" + std::to_string(k), where) << ";\n";
    }
  }
  const auto client = client_command(s, file.string(), true);
  if (run_client(client, client_env(s)) != 0) throw std::runtime_error("client failed");

  std::vector<double> ours, theirs;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(ms_of([&] { runner.request_raw("search_database", search_args); }));
    theirs.push_back(ms_of([&] { run_client(client, client_env(s)); }));
  }
  report("search_database 200 tables x 1,000 rows, " + s.label, median(ours), median(theirs), pg ? "psql" : "mariadb",
         1.5);
}

}  // namespace

int main() {
  try {
    const std::vector<Server> servers = {{Driver::Postgres, "PostgreSQL", "TABULO_TEST_PG_"},
                                         {Driver::Mysql, "MariaDB", "TABULO_TEST_MY_"}};
    tabulo::test::TempDir home;
    Runner runner(home.path());
    for (const auto& s : servers) {
      const Json info =
          runner.request("connect", Json{{"config", config_for(s)}, {"password", need(s.prefix + "PASSWORD")}});
      const std::string sid = info.at("id").get<std::string>();
      const bool pg = s.driver == Driver::Postgres;
      // One schema per benchmark, so that the search sees only its own 200 tables.
      const std::string page_schema = "bench_page_" + std::to_string(::getpid());
      const std::string search_schema = "bench_search_" + std::to_string(::getpid());
      auto sql = [&](const std::string& text) { runner.request("execute", Json{{"sessionId", sid}, {"sql", text}}); };
      auto create = [&](const std::string& name) {
        sql((pg ? "CREATE SCHEMA " : "CREATE DATABASE ") + tabulo::quote_ident(s.driver, name));
      };
      auto drop = [&](const std::string& name) {
        sql(pg ? "DROP SCHEMA IF EXISTS " + tabulo::quote_ident(s.driver, name) + " CASCADE"
               : "DROP DATABASE IF EXISTS " + tabulo::quote_ident(s.driver, name));
      };
      create(page_schema);
      create(search_schema);
      try {
        bench_fetch(runner, s, sid, page_schema);
        bench_search(runner, s, sid, search_schema);
      } catch (...) {
        drop(page_schema);
        drop(search_schema);
        throw;
      }
      drop(page_schema);
      drop(search_schema);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
