#pragma once
// A fixture for the query and schema commands against both real servers: an application with every command
// registered, sessions opened through `connect`, and a scratch schema (PostgreSQL) or database (MariaDB) of
// the test's own, dropped afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/commands.h"
#include "db/sql_quote.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tabulo::test {

inline std::string driver_label(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::Postgres ? "PostgreSQL" : "MariaDB";
}

class QueryTest : public ::testing::TestWithParam<Driver> {
 protected:
  Driver d() const { return GetParam(); }
  bool pg() const { return d() == Driver::Postgres; }

  void SetUp() override {
    if (pg()) {
      TABULO_REQUIRE_ENV("PostgreSQL",
                         {"TABULO_TEST_PG_PORT", "TABULO_TEST_PG_PASSWORD", "TABULO_TEST_PG_ADMIN_PASSWORD"});
    } else {
      TABULO_REQUIRE_ENV("MariaDB", {"TABULO_TEST_MY_PORT", "TABULO_TEST_MY_PASSWORD"});
    }
    app.manage(std::make_shared<AppState>());
    register_commands(app.dispatcher());
    sid = connect();
    ASSERT_FALSE(sid.empty());
    std::random_device rd;
    schema = "q6_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 100000);
    exec(sid, pg() ? "CREATE SCHEMA " + qi(schema) : "CREATE DATABASE " + qi(schema) + " CHARACTER SET utf8mb4");
    ready = true;
  }

  void TearDown() override {
    if (ready) {
      for (const auto& extra : extra_schemas) call(app, "execute", args(sid, drop_sql(extra)));
      call(app, "execute", args(sid, drop_sql(schema)));
    }
  }

  std::string drop_sql(const std::string& name) const {
    return pg() ? "DROP SCHEMA IF EXISTS " + qi(name) + " CASCADE" : "DROP DATABASE IF EXISTS " + qi(name);
  }

  // Who a session logs in as, and where; an empty field takes the test server's value.
  struct Login {
    std::string user;
    std::string password;
    std::string database;
    int port = 0;
  };

  // A session of the test user, or of the server's administrator (PostgreSQL superuser; on MariaDB the test
  // user holds every privilege already).
  std::string connect(bool admin = false) {
    const std::string p = pg() ? "TABULO_TEST_PG_" : "TABULO_TEST_MY_";
    const bool as_admin = admin && pg();
    return connect_as({env(p + (as_admin ? "ADMIN_USER" : "USER")).value_or(""),
                       env(p + (as_admin ? "ADMIN_PASSWORD" : "PASSWORD")).value_or(""), "", 0});
  }

  std::string connect_as(const Login& login) {
    Json config = Json::object();
    const std::string p = pg() ? "TABULO_TEST_PG_" : "TABULO_TEST_MY_";
    config["id"] = "";
    config["name"] = "query tests";
    config["driver"] = pg() ? "postgres" : "mysql";
    config["host"] = env(p + "HOST").value_or("127.0.0.1");
    config["port"] = login.port != 0 ? login.port : std::stoi(env(p + "PORT").value_or("0"));
    config["user"] = login.user;
    config["database"] = login.database.empty() ? env(p + "DB").value_or("") : login.database;
    config["sslMode"] = "disable";
    config["passwordMode"] = "ask";
    config["color"] = "";
    config["tag"] = "";
    config["group"] = "";
    config["bootstrap"] = "";
    config["ssh"] = nullptr;
    Json a = Json::object();
    a["config"] = config;
    a["password"] = login.password;
    Reply r = call(app, "connect", a);
    EXPECT_TRUE(r.ok) << error_of(r);
    if (!r.ok) return "";
    std::string id = Json::parse(r.json).at("id").get<std::string>();
    opened.push_back(id);
    return id;
  }

  std::string qi(std::string_view name) const { return quote_ident(d(), name); }
  std::string qn(std::string_view table) const { return qualified_name(d(), schema, table); }
  std::string lit(std::string_view text) const { return sql_literal(d(), text); }

  static Json args(const std::string& session) {
    Json a = Json::object();
    a["sessionId"] = session;
    return a;
  }
  static Json args(const std::string& session, const std::string& sql) {
    Json a = args(session);
    a["sql"] = sql;
    return a;
  }

  // The reply of a command that must succeed.
  Json ok(const std::string& command, const Json& a) {
    Reply r = call(app, command, a);
    EXPECT_TRUE(r.ok) << command << ": " << error_of(r) << "\n  args: " << a.dump();
    return r.ok ? Json::parse(r.json) : Json();
  }
  // The message of a command that must fail.
  std::string err(const std::string& command, const Json& a) {
    Reply r = call(app, command, a);
    EXPECT_FALSE(r.ok) << command << " succeeded: " << r.json << "\n  args: " << a.dump();
    return r.ok ? "" : error_of(r);
  }

  Json exec(const std::string& session, const std::string& sql) { return ok("execute", args(session, sql)); }
  // The rows of the last result set.
  Json rows(const std::string& session, const std::string& sql) {
    Json results = exec(session, sql);
    if (!results.is_array() || results.empty()) return Json::array();
    return results.back().at("rows");
  }
  // The first cell of the first row of the last result set ("<NULL>" for SQL NULL, "<none>" for no row).
  std::string scalar(const std::string& session, const std::string& sql) {
    Json r = rows(session, sql);
    if (r.empty() || r[0].empty()) return "<none>";
    return r[0][0].is_null() ? "<NULL>" : r[0][0].get<std::string>();
  }

  HeadlessShell shell;
  App app{shell};
  std::string sid;
  std::string schema;
  std::vector<std::string> extra_schemas;
  std::vector<std::string> opened;
  bool ready = false;
};

}  // namespace tabulo::test
