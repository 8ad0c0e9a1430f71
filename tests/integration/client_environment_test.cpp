// Connections take nothing from the environment or the home folder: no PG* variable, ~/.pgpass,
// ~/.postgresql files or MYSQL_PWD changes what a connection does. Runs the real command runner, whose
// environment the test sets before the process starts.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/db_env.h"
#include "support/runner.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

// Plants the servers' real passwords, broken certificate files and unusual PG* settings where
// client libraries look for them, then shows that none of it reaches a connection. The requests go
// as JSON lines to one runner process started with that environment, and each gives one reply line
// in the same order. The first has its password and must connect; the other two carry none and
// must fail, although the environment offers the right one.
Json request(const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", std::move(args)}}; }

TEST(ClientEnvironment, NothingLeaksIntoConnections) {
  TABULO_REQUIRE_PG();
  TABULO_REQUIRE_MY();
  test::TempDir home;
  const std::string pg_pw = *test::pg_password();
  test::write_file(home / ".pgpass", "*:*:*:*:" + pg_pw + "\n");
  // libpq ignores a password file that group or others can read, so without this mode the file
  // would prove nothing.
  chmod((home / ".pgpass").c_str(), 0600);
  // With a root.crt in the home folder libpq verifies the server even under sslmode=require, so
  // reading this broken one would make the first connect fail.
  test::write_file(home / ".postgresql" / "root.crt", "not a certificate\n");
  test::write_file(home / ".postgresql" / "postgresql.crt", "not a certificate\n");
  test::write_file(home / ".my.cnf", "[client]\npassword=" + *test::my_password() + "\n");

  auto pg = test::pg_profile(SslMode::Require);
  // The bootstrap fails the connect when anything of the environment reached the session.
  pg.bootstrap =
      "DO $$BEGIN "
      "IF current_setting('DateStyle') <> 'ISO, MDY' THEN RAISE EXCEPTION 'DateStyle %', current_setting('DateStyle'); END IF;"
      "IF current_setting('search_path') <> '\"$user\", public' THEN RAISE EXCEPTION 'search_path'; END IF;"
      "IF current_setting('application_name') <> 'Tabulo' THEN RAISE EXCEPTION 'application_name'; END IF;"
      "IF current_setting('geqo') <> 'on' THEN RAISE EXCEPTION 'geqo'; END IF;"
      "IF current_setting('TimeZone') = 'Pacific/Chatham' THEN RAISE EXCEPTION 'TimeZone'; END IF;"
      "IF NOT (SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()) THEN RAISE EXCEPTION 'no TLS'; END IF;"
      "END$$";
  // The right password waits in PGPASSWORD and in .pgpass, so a leak would turn the expected error
  // into a successful connect.
  auto pg_no_password = test::pg_profile(SslMode::Require);
  auto my_no_password = test::my_profile(SslMode::Prefer);

  const std::map<std::string, std::string> env = {
      {"HOME", home.path().string()},
      {"PGPASSWORD", pg_pw},
      {"PGDATESTYLE", "SQL, DMY"},
      {"PGTZ", "Pacific/Chatham"},
      {"PGGEQO", "off"},
      {"PGOPTIONS", "-c search_path=pg_catalog"},
      {"PGAPPNAME", "leaked"},
      {"PGSSLMODE", "disable"},
      {"PGHOST", "/nonexistent"},
      {"PGDATABASE", "postgres"},
      {"PGSERVICE", "nothere"},
      {"MYSQL_PWD", *test::my_password()},
  };
  test::TempDir config;
  const auto result = test::run_runner(
      {
          request("test_connection", {{"config", connection_config_json(pg)}, {"password", pg_pw}}).dump(),
          request("test_connection", {{"config", connection_config_json(pg_no_password)}, {"password", nullptr}}).dump(),
          request("test_connection", {{"config", connection_config_json(my_no_password)}, {"password", nullptr}}).dump(),
      },
      config.path(), env);
  ASSERT_EQ(result.lines.size(), 3u) << result.stderr_text;
  const Json ok = Json::parse(result.lines[0]);
  EXPECT_TRUE(ok.contains("ok")) << result.lines[0];
  EXPECT_EQ(Json::parse(result.lines[1]), (Json{{"err", "invalid configuration: password missing"}}));
  const std::string my_error = Json::parse(result.lines[2]).value("err", "");
  // The server writes "NO" when the client sent no password, so neither MYSQL_PWD nor .my.cnf
  // supplied one.
  EXPECT_NE(my_error.find("(using password: NO)"), std::string::npos) << result.lines[2];
  EXPECT_EQ(result.stderr_text, "");
}

}  // namespace
}  // namespace tabulo
