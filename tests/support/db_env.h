#pragma once
// Profiles and helpers for tests against the real database servers of the test command.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "db/query_result.h"
#include "profiles/connection_config.h"
#include "support/test_env.h"

namespace tabulo::test {

inline ConnectionConfig pg_profile(SslMode mode = SslMode::Prefer, bool plain_server = false) {
  ConnectionConfig c;
  c.name = "pg";
  c.driver = Driver::Postgres;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(std::stoi(*env(plain_server ? "TABULO_TEST_PG_PLAIN_PORT" : "TABULO_TEST_PG_PORT")));
  c.user = *env("TABULO_TEST_PG_USER");
  c.database = *env("TABULO_TEST_PG_DB");
  c.ssl_mode = mode;
  return c;
}

inline ConnectionConfig my_profile(SslMode mode = SslMode::Prefer, bool plain_server = false) {
  ConnectionConfig c;
  c.name = "my";
  c.driver = Driver::Mysql;
  c.host = "127.0.0.1";
  c.port = static_cast<std::uint16_t>(std::stoi(*env(plain_server ? "TABULO_TEST_MY_PLAIN_PORT" : "TABULO_TEST_MY_PORT")));
  c.user = *env("TABULO_TEST_MY_USER");
  c.database = *env("TABULO_TEST_MY_DB");
  c.ssl_mode = mode;
  return c;
}

inline std::optional<std::string> pg_password() { return env("TABULO_TEST_PG_PASSWORD"); }
inline std::optional<std::string> my_password() { return env("TABULO_TEST_MY_PASSWORD"); }

// A name no other test (or test process) uses: for schemas, databases and tables.
inline std::string unique_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
}

#define TABULO_REQUIRE_PG() \
  TABULO_REQUIRE_ENV("PostgreSQL", {"TABULO_TEST_PG_PORT", "TABULO_TEST_PG_PASSWORD", "TABULO_TEST_PG_PLAIN_PORT"})
#define TABULO_REQUIRE_MY() \
  TABULO_REQUIRE_ENV("MariaDB", {"TABULO_TEST_MY_PORT", "TABULO_TEST_MY_PASSWORD", "TABULO_TEST_MY_PLAIN_PORT"})

// Polls `done` until it holds or `limit` has passed.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The threads of this process now.
inline std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// A listener on 127.0.0.1 that accepts connections and never says anything: a server that hangs in its
// handshake.
class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Forwards 127.0.0.1:port() to a target port until cut(), which closes every forwarded connection at once,
// as a server that dies would.
class CuttableProxy {
 public:
  explicit CuttableProxy(std::uint16_t target_port);
  ~CuttableProxy();
  CuttableProxy(const CuttableProxy&) = delete;
  CuttableProxy& operator=(const CuttableProxy&) = delete;
  std::uint16_t port() const { return port_; }
  void cut();

 private:
  struct State;
  State* state_;
  std::uint16_t port_ = 0;
};

}  // namespace tabulo::test
