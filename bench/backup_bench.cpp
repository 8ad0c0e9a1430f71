// Backup benchmark against the test servers: backup_database through the command runner against the vendor's
// dump tool run directly with the same options, password file and output (target <= 1.05). The database holds
// three tables of N rows each (argument 1, default 1,000,000: about 300 MB of dump per server).
//
// Ours is the backup_database request's round trip in a running command runner (the file already picked);
// theirs is the dump tool as a whole process. Median of the runs (argument 2, default 3), alternating.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/tool_run.h"
#include "json/json.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"

namespace {

using tabulo::Json;
using namespace tabulo::bench;
namespace fs = std::filesystem;

// The server's test connection settings, on `database`.
Json config_for(bool pg, const std::string& database) {
  // Qualified, because this call wants the shared helper that takes a Server; the function here
  // only changes the database in what that helper returns.
  Json config = tabulo::bench::config_for(pg ? Server{tabulo::Driver::Postgres, "PostgreSQL", "TABULO_TEST_PG_"}
                                             : Server{tabulo::Driver::Mysql, "MariaDB", "TABULO_TEST_MY_"});
  config["database"] = database;
  return config;
}

// Builds a database of its own, times both dumps of it in turn and prints the ratio of their
// medians. Setup, loading and the first pick stay outside the timed calls.
void bench(bool pg, long rows, int runs) {
  const std::string p = pg ? "TABULO_TEST_PG_" : "TABULO_TEST_MY_";
  const std::string password = need(p + "PASSWORD");
  // The process id keeps runs at the same time on different databases.
  const std::string db = "bench_backup_" + std::to_string(::getpid());
  tabulo::test::TempDir home, files;
  // Resolved once, so that the picked folder, our output and the tool's output share one absolute
  // path without symbolic links.
  const fs::path dir = fs::canonical(files.path());
  const fs::path ours_path = dir / "ours.sql", theirs_path = dir / "theirs.sql";
  Runner runner(home.path(), {"--pick", dir.string()});
  runner.request("pick_path", Json{{"mode", "folder"}, {"extensions", Json::array()}});

  // This session stays on the configured test database: PostgreSQL cannot drop the database a
  // session is connected to, so the benchmark's database is created from here.
  const std::string admin_sid =
      runner.request("connect", Json{{"config", config_for(pg, need(p + "DB"))}, {"password", password}})
          .at("id")
          .get<std::string>();
  auto sql = [&](const std::string& sid, const std::string& text) {
    runner.request("execute", Json{{"sessionId", sid}, {"sql", text}});
  };
  // A process id can come round again, so a database left under the same name must go before the
  // create.
  sql(admin_sid, "DROP DATABASE IF EXISTS " + db);
  sql(admin_sid, "CREATE DATABASE " + db);
  try {
    // A PostgreSQL session is bound to one database, so the tables need a second connection, made
    // on the new one.
    const std::string sid =
        runner.request("connect", Json{{"config", config_for(pg, db)}, {"password", password}}).at("id").get<std::string>();
    const std::string n = std::to_string(rows);
    for (const char* t : {"t1", "t2", "t3"}) {
      if (pg) {
        // Row g = 2 gets id 2, 64 hex digits in a, 3.0 in b and a time two seconds before 2026.
        sql(sid, std::string("CREATE TABLE ") + t +
                     " AS SELECT g AS id, md5(g::text) || md5((g + 1)::text) AS a, g * 1.5 AS b, "
                     "timestamptz '2026-01-01' - g * interval '1 second' AS c FROM generate_series(1, " + n + ") g");
      } else {
        sql(sid, std::string("CREATE TABLE ") + t +
                     " (id bigint PRIMARY KEY, a varchar(64), b decimal(20,2), c datetime) ENGINE=InnoDB");
        // MariaDB's sequence engine reads the range from the table name: 1,000 rows select from
        // seq_1_to_1000. Two MD5 texts of 32 digits fill varchar(64) exactly.
        sql(sid, std::string("INSERT INTO ") + t +
                     " SELECT seq, CONCAT(MD5(seq), MD5(seq + 1)), seq * 1.5, TIMESTAMP '2026-01-01 00:00:00' - INTERVAL seq "
                     "SECOND FROM seq_1_to_" + n);
      }
    }
    runner.request("disconnect", Json{{"sessionId", sid}});

    // The same options, password file and output as the command gives its tool.
    auto pw_file = tabulo::write_temp_file(
        tabulo::tool_ops(pg ? tabulo::Driver::Postgres : tabulo::Driver::Mysql).password_file_text(password));
    if (!pw_file.ok()) throw std::runtime_error(pw_file.error());
    const std::string pw_path = pw_file.value()->path().string();
    std::vector<std::string> theirs_cmd;
    std::map<std::string, std::string> theirs_env;
    if (pg) {
      // With --no-password pg_dump fails instead of waiting at a prompt when the password file
      // does not serve.
      theirs_cmd = {"pg_dump", "-h", need(p + "HOST"), "-p", need(p + "PORT"), "-U", need(p + "USER"),
                    "--dbname=dbname='" + db + "'", "--no-password", "--file=" + theirs_path.string()};
      theirs_env = {{"PGSSLMODE", "disable"}, {"PGPASSFILE", pw_path}};
    } else {
      // The client accepts --defaults-extra-file only as the first option. TCP is forced because
      // the host name localhost would otherwise select the Unix socket.
      theirs_cmd = {"mysqldump", "--defaults-extra-file=" + pw_path, "--host=" + need(p + "HOST"),
                    "--port=" + need(p + "PORT"), "--protocol=TCP", "--user=" + need(p + "USER"), "--skip-ssl",
                    "--single-transaction", "--routines", "--triggers", "--result-file=" + theirs_path.string(), "--",
                    db};
    }
    // customFormat is false to match pg_dump, which writes plain SQL when no format is given.
    const Json ours_args{{"config", config_for(pg, db)}, {"password", password}, {"database", db},
                         {"path", ours_path.string()}, {"customFormat", false}, {"toolsDir", nullptr}};

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
      // Both sides start each round without an output file; in the first round there is nothing to
      // remove, which is no error.
      fs::remove(ours_path);
      fs::remove(theirs_path);
      ours.push_back(ms_of([&] { runner.request("backup_database", ours_args); }));
      theirs.push_back(ms_of([&] {
        // A failed dump may end early, so it stops the benchmark rather than entering the median
        // as a fast run.
        if (run_client(theirs_cmd, theirs_env, true) != 0) throw std::runtime_error("the dump tool failed");
      }));
    }
    const double a = median(ours), b = median(theirs);
    // The size is that of our last dump, in units of 1,000,000 bytes. Medians of 1,050 ms and
    // 1,000 ms print a ratio of 1.050.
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

// PostgreSQL runs first, and an exception there ends the program before MariaDB. An argument that
// is no number makes stol or stoi throw, which also ends in exit code 1.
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
