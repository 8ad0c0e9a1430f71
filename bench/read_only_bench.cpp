// Read-only runs against plain runs of the same statement, through the command runner, in the same run, on
// PostgreSQL and MariaDB:
//   execute_readonly vs execute of a simple SELECT (one row by primary key; target <= 1.5), and of a SELECT over
//   a chain of 50 views; each ratio is the median of 200 alternating calls per command, and is taken in three
//   runs (min / median / max); once with the same text repeated (a statement that passed the check runs again
//   without a new check while nothing changed) and once with a new text each call;
//   the runner's peak memory above its idle size while execute_readonly refuses a 400 MB result (4 values of
//   100 MB; on MariaDB, whose packets stop at 16 MB, 400 values of 1 MB), and a 1 GB one of many 1 kB rows,
//   relative to the 64 MB limit.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/sql_quote.h"
#include "json/json.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"

namespace {

using tabulo::Driver;
using tabulo::Json;
using namespace tabulo::bench;

// A field of /proc/<pid>/status in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " for the runner");
}

Json args(const std::string& sid, const std::string& sql) {
  return Json{{"sessionId", sid}, {"sql", sql}};
}

struct Timing {
  double plain_ms = 0;
  double read_only_ms = 0;
  double ratio() const { return read_only_ms / plain_ms; }
};

// Medians of `calls` alternating calls of execute and execute_readonly; with `fresh`, each call's text differs
// (a comment with its number), so that no read-only run repeats a statement checked before.
Timing timing_of(Runner& runner, const std::string& sid, const std::string& sql, int calls, bool fresh) {
  static int serial = 0;
  std::vector<double> plain, read_only;
  for (int i = 0; i < calls; ++i) {
    const std::string text = fresh ? sql + " -- " + std::to_string(++serial) : sql;
    plain.push_back(ms_of([&] { runner.request_raw("execute", args(sid, text)); }));
    read_only.push_back(ms_of([&] { runner.request_raw("execute_readonly", args(sid, text)); }));
  }
  return Timing{median(plain), median(read_only)};
}

// The three runs' ratios (least, median, largest), with the median run's times.
void report(const std::string& what, std::vector<Timing> runs, double target) {
  std::sort(runs.begin(), runs.end(), [](const Timing& a, const Timing& b) { return a.ratio() < b.ratio(); });
  const Timing& mid = runs[runs.size() / 2];
  std::printf("%-50s execute %6.3f ms, readonly %6.3f ms; ratio min %.2f median %.2f max %.2f", what.c_str(),
              mid.plain_ms, mid.read_only_ms, runs.front().ratio(), mid.ratio(), runs.back().ratio());
  if (target > 0) std::printf(" (target <= %.1f)%s", target, mid.ratio() <= target ? "" : " MISSED");
  std::printf("\n");
  std::fflush(stdout);
}

void bench_server(const Server& s, const tabulo::test::TempDir& home) {
  const bool pg = s.driver == Driver::Postgres;
  const std::string schema = "bench_ro_" + std::to_string(::getpid());
  const std::string q = tabulo::quote_ident(s.driver, schema);
  auto in = [&](const std::string& name) { return tabulo::qualified_name(s.driver, schema, name); };
  Runner runner(home.path());
  const Json info = runner.request("connect", Json{{"config", config_for(s)}, {"password", need(s.prefix + "PASSWORD")}});
  const std::string sid = info.at("id").get<std::string>();
  auto sql = [&](const std::string& text) { runner.request("execute", args(sid, text)); };
  sql(pg ? "CREATE SCHEMA " + q : "CREATE DATABASE " + q);
  try {
    sql("CREATE TABLE " + in("t") + " (id int PRIMARY KEY, note varchar(40), amount numeric(10,2))");
    sql(pg ? "INSERT INTO " + in("t") + " SELECT g, 'note ' || g, g * 1.5 FROM generate_series(1, 1000) g"
           : "INSERT INTO " + in("t") + " SELECT seq, concat('note ', seq), seq * 1.5 FROM seq_1_to_1000");
    sql("CREATE VIEW " + in("v0") + " AS SELECT * FROM " + in("t"));
    for (int i = 1; i <= 50; ++i) {
      sql("CREATE VIEW " + in("v" + std::to_string(i)) + " AS SELECT * FROM " + in("v" + std::to_string(i - 1)));
    }
    const std::string simple = "SELECT id, note, amount FROM " + in("t") + " WHERE id = 42";
    const std::string chain = "SELECT id, note, amount FROM " + in("v50") + " WHERE id = 42";
    // Warm both paths (the read-only check reads the server's own functions once per connection).
    for (int i = 0; i < 20; ++i) {
      runner.request_raw("execute_readonly", args(sid, simple));
      runner.request_raw("execute", args(sid, simple));
    }
    for (const bool fresh : {false, true}) {
      std::vector<Timing> simple_runs, chain_runs;
      for (int run = 0; run < 3; ++run) {
        simple_runs.push_back(timing_of(runner, sid, simple, 200, fresh));
        chain_runs.push_back(timing_of(runner, sid, chain, 200, fresh));
      }
      const std::string how = fresh ? " (each new)" : " (repeated)";
      report("simple SELECT" + how + ", " + s.label, simple_runs, 1.5);
      report("SELECT over 50 views" + how + ", " + s.label, chain_runs, 0);
    }
  } catch (...) {
    sql(pg ? "DROP SCHEMA IF EXISTS " + q + " CASCADE" : "DROP DATABASE IF EXISTS " + q);
    throw;
  }
  sql(pg ? "DROP SCHEMA IF EXISTS " + q + " CASCADE" : "DROP DATABASE IF EXISTS " + q);

  // Memory: each refusal in a runner of its own, measured from its idle size after connecting.
  const std::vector<std::pair<std::string, std::string>> large = {
      {"4 x 100 MB values",
       pg ? "SELECT repeat('x', 100000000) FROM generate_series(1, 4)" : "SELECT repeat('x', 1000000) FROM seq_1_to_400"},
      {"1,000,000 rows of 1 kB",
       pg ? "SELECT g, repeat('x', 1000) FROM generate_series(1, 1000000) g"
          : "SELECT seq, repeat('x', 1000) FROM seq_1_to_1000000"}};
  for (const auto& [what, text] : large) {
    Runner fresh(home.path());
    const Json again = fresh.request("connect", Json{{"config", config_for(s)}, {"password", need(s.prefix + "PASSWORD")}});
    const std::string id = again.at("id").get<std::string>();
    fresh.request("execute_readonly", args(id, "SELECT 1"));
    const long idle = status_kib(fresh.pid(), "VmRSS");
    std::string reply;
    const double ms = ms_of([&] {
      fresh.send("execute_readonly", args(id, text));
      try {
        fresh.receive_raw("execute_readonly");
      } catch (const std::exception& e) {
        reply = e.what();
      }
    });
    if (reply.find("100,000 rows or 64 MB") == std::string::npos) throw std::runtime_error("not refused: " + reply);
    const long peak = status_kib(fresh.pid(), "VmHWM");
    std::printf("%-50s refused in %.0f ms, runner peak - idle %.1f MB, / 64 MB limit %.2f\n",
                ("refusing " + what + ", " + s.label).c_str(), ms, static_cast<double>(peak - idle) / 1024.0,
                static_cast<double>(peak - idle) / 1024.0 / 64.0);
    std::fflush(stdout);
  }
}

}  // namespace

int main() {
  try {
    tabulo::test::TempDir home;
    for (const auto& s : test_servers()) bench_server(s, home);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
