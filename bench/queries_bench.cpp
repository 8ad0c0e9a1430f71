// Query benchmarks against the test servers, each a ratio against the vendors' command-line client in the
// same run:
//   fetch_table of a 100,000-row page (10 mixed columns, sorted, with its count) through the command runner,
//     against psql -A -t -c / mariadb -B -N -e of the same SELECT and COUNT into /dev/null (target <= 1.1);
//   search_database over 200 tables x 1,000 rows, against one psql / mariadb run of the same predicates as one
//     hand-written COUNT per table (target <= 1.5).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/schema/records.h"
#include "db/schema/search.h"
#include "db/sql_quote.h"
#include "json/json.h"
#include "support/bench_support.h"
#include "support/temp_dir.h"

namespace {

using tabulo::Driver;
using tabulo::Json;
using namespace tabulo::bench;

// The command line of the vendor's client running `sql` (a statement list) or a file of statements.
std::vector<std::string> client_command(const Server& s, const std::string& sql, bool file) {
  // client_base supplies the start of the command line; only the part that carries the SQL is
  // added here.
  std::vector<std::string> argv = client_base(s);
  if (s.driver == Driver::Postgres) {
    argv.insert(argv.end(), {file ? "-f" : "-c", sql});
  } else {
    // The mariadb client reads a script through its own source command, passed as the -e text,
    // where psql has the -f option.
    argv.insert(argv.end(), {"-e", file ? "source " + sql : sql});
  }
  return argv;
}

// A missed target only adds a word to the line and does not change the exit code: 120 ms against
// 100 ms is 1.20, which misses 1.1.
void report(const std::string& what, double ours, double theirs, const std::string& baseline, double target) {
  const double ratio = ours / theirs;
  std::printf("%-52s tabulo %8.1f ms  %-8s %8.1f ms  ratio %.2f (target <= %.1f)%s\n", what.c_str(), ours,
              baseline.c_str(), theirs, ratio, target, ratio <= target ? "" : "  MISSED");
  // Shows each result as soon as it is measured, even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

// Fills one table with 150,000 rows, asks the runner for a sorted page of 100,000, then gives the
// client the very SELECT the runner reported, so both sides put the same query to the server.
void bench_fetch(Runner& runner, const Server& s, const std::string& sid, const std::string& schema) {
  const bool pg = s.driver == Driver::Postgres;
  const std::string t = tabulo::qualified_name(s.driver, schema, "wide");
  // Row 1 becomes 1, 1, 7919, 0.14 (1 / 7.0 rounded to two places), 'text value 1', its MD5 text,
  // one minute past midnight, false, 0.333..., 2020-01-02.
  const std::string fill =
      pg ? "INSERT INTO " + t +
               " SELECT g, g % 1000, g::bigint * 7919, (g % 100000) / 7.0, 'text value ' || g, md5(g::text), "
               "timestamp '2024-01-01' + g * interval '1 minute', g % 2 = 0, g / 3.0, date '2020-01-01' + (g % 2000) "
               "FROM generate_series(1, 150000) g"
         : "INSERT INTO " + t +
               " SELECT seq, seq % 1000, seq * 7919, (seq % 100000) / 7.0, concat('text value ', seq), md5(seq), "
               "timestamp '2024-01-01 00:00:00' + interval seq minute, seq % 2 = 0, seq / 3.0, date '2020-01-01' "
               "+ interval (seq % 2000) day FROM seq_1_to_150000";
  // One column list serves both servers; MariaDB takes boolean as another name for tinyint(1).
  runner.request("execute",
                 Json{{"sessionId", sid},
                      {"sql", "CREATE TABLE " + t +
                                  " (id int PRIMARY KEY, i int, b bigint, n numeric(12,2), "
                                  "t text, v varchar(40), ts timestamp, flag boolean, d double precision, dt date)"}});
  runner.request("execute", Json{{"sessionId", sid}, {"sql", fill}});
  // Refreshes the planner's statistics after the bulk insert, before any query is timed.
  runner.request("execute", Json{{"sessionId", sid}, {"sql", pg ? "ANALYZE " + t : "ANALYZE TABLE " + t}});

  // The sort column v holds MD5 texts and has no index, so its order has nothing to do with the
  // primary key and the server must sort to find the page.
  const Json fetch_args{{"sessionId", sid},
                        {"query", Json{{"schema", schema},
                                       {"table", "wide"},
                                       {"limit", 100000},
                                       {"offset", 0},
                                       {"sorts", Json::array({Json{{"column", "v"}, {"desc", false}}})}}}};
  // This untimed call supplies the SQL text for the client and lets the page size be checked
  // before measuring.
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
  // An untimed run that proves the command works, so that the loop does not time a client that
  // cannot connect or rejects the SQL.
  if (run_client(psql, client_env(s)) != 0) throw std::runtime_error("client failed");

  std::vector<double> ours, theirs;
  // The two sides alternate, so a slow change in the server's load or caches falls on both.
  for (int i = 0; i < 7; ++i) {
    ours.push_back(ms_of([&] { runner.request_raw("fetch_table", fetch_args); }));
    theirs.push_back(ms_of([&] { run_client(psql, client_env(s)); }));
  }
  report("fetch_table 100,000 rows x 10 columns, " + s.label, median(ours), median(theirs), pg ? "psql" : "mariadb",
         1.1);
}

// Creates 200 small tables, half of them containing the search term, and compares one search
// request with a script of 200 COUNT statements built from the application's own search
// predicates.
void bench_search(Runner& runner, const Server& s, const std::string& sid, const std::string& schema) {
  const bool pg = s.driver == Driver::Postgres;
  std::string ddl;
  for (int k = 0; k < 200; ++k) {
    const std::string t = tabulo::qualified_name(s.driver, schema, "t" + std::to_string(k));
    // Every statement ends in a semicolon because all 400 are joined into one text.
    ddl +=
        "CREATE TABLE " + t + " (id int PRIMARY KEY, name varchar(60), note text, amount numeric(10,2), created date);";
    // Even tables get the term and odd ones a different word. Ids 97, 194 up to 970 carry it, so
    // each table has 10 marked rows among 1,000.
    const std::string needle = k % 2 == 0 ? "needle" : "hay";
    ddl +=
        pg ? "INSERT INTO " + t + " SELECT g, 'name ' || g, CASE WHEN g % 97 = 0 THEN 'a " + needle +
                 " here' ELSE 'plain note ' || g END, g * 1.5, date '2020-01-01' + g FROM generate_series(1, 1000) g;"
           : "INSERT INTO " + t + " SELECT seq, concat('name ', seq), IF(seq % 97 = 0, 'a " + needle +
                 " here', concat('plain note ', seq)), seq * 1.5, date '2020-01-01' + interval seq day FROM "
                 "seq_1_to_1000;";
  }
  // The whole text goes as a single array element, which saves a request per statement.
  runner.request("run_statements",
                 Json{{"sessionId", sid}, {"statements", Json::array({ddl})}, {"transaction", false}});

  const Json search_args{{"sessionId", sid}, {"schema", schema}, {"term", "needle"}};
  const Json hits = runner.request("search_database", search_args);
  // k runs from 0 to 199 and the even values hold the term, hence 100 hits. Any other number means
  // the two sides would not be doing the same work.
  if (hits.size() != 100) throw std::runtime_error("search found " + std::to_string(hits.size()) + " tables, not 100");

  // The same predicates by hand: one COUNT per table, in one client run.
  tabulo::test::TempDir dir;
  const auto file = dir / "search.sql";
  {
    // The stream lives in this inner block so that it is flushed and closed before the client
    // opens the file.
    std::ofstream out(file);
    const std::string pattern = tabulo::search_pattern_literal(s.driver, "needle");
    // Only the column names are filled in. They must match the CREATE TABLE above, or the
    // generated conditions would name columns that do not exist.
    tabulo::TableStructure st;
    for (const char* c : {"id", "name", "note", "amount", "created"}) {
      tabulo::ColumnInfo col;
      col.name = c;
      st.columns.push_back(col);
    }
    const std::string where = tabulo::search_where(s.driver, st, pattern);
    // All 200 tables are counted, including the 100 without a hit, since the search has to look
    // through those as well. The tables share their columns, so one condition fits each of them.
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

// The runner is declared after its home folder and so is destroyed first, while the folder still
// exists. It serves each server in turn, with a session per server.
int main() {
  try {
    tabulo::test::TempDir home;
    Runner runner(home.path());
    for (const auto& s : test_servers()) {
      const Json info =
          runner.request("connect", Json{{"config", config_for(s)}, {"password", need(s.prefix + "PASSWORD")}});
      const std::string sid = info.at("id").get<std::string>();
      const bool pg = s.driver == Driver::Postgres;
      // One schema per benchmark, so that the search sees only its own 200 tables.
      const std::string page_schema = "bench_page_" + std::to_string(::getpid());
      const std::string search_schema = "bench_search_" + std::to_string(::getpid());
      auto sql = [&](const std::string& text) { runner.request("execute", Json{{"sessionId", sid}, {"sql", text}}); };
      // What PostgreSQL calls a schema is a database in MariaDB, so the same name is created with
      // a different statement.
      auto create = [&](const std::string& name) {
        sql((pg ? "CREATE SCHEMA " : "CREATE DATABASE ") + tabulo::quote_ident(s.driver, name));
      };
      // PostgreSQL refuses to drop a schema that still holds tables unless CASCADE is given;
      // MariaDB drops a database together with its tables.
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
        // Clears both schemas before passing the exception on to the outer handler, which prints
        // it and ends the program without trying further servers.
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
