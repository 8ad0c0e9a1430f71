// Sessions through an SSH tunnel to each database, through the real sshd: key and password logins, host-key
// pinning on the first connect only, a changed host key, the listener's two connections, verify-full on the
// server's real name, and reconnect opening a tunnel of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/tls_roots.h"
#include "db/tunnel/ssh_tunnel.h"
#include "profiles/profile_store.h"
#include "support/session_fixture.h"

namespace tabulo {
namespace {

using test::env;

#define TABULO_REQUIRE_SSH()                                                                                  \
  TABULO_REQUIRE_ENV("OpenSSH", {"TABULO_TEST_SSH_PORT", "TABULO_TEST_SSH_USER", "TABULO_TEST_SSH_PASSWORD", \
                                 "TABULO_TEST_SSH_KEY", "TABULO_TEST_SSH_HOST_FINGERPRINT"})

enum class Login { Key, Password };

// The database profile reached through the test sshd; the database host is the SSH server's own loopback.
ConnectionConfig tunnelled(ConnectionConfig c, Login login) {
  SshConfig ssh;
  ssh.enabled = true;
  ssh.host = *env("TABULO_TEST_SSH_HOST");
  ssh.port = static_cast<std::uint16_t>(std::stoi(*env("TABULO_TEST_SSH_PORT")));
  ssh.user = *env("TABULO_TEST_SSH_USER");
  if (login == Login::Key) {
    ssh.key_path = *env("TABULO_TEST_SSH_KEY");
  } else {
    ssh.password = *env("TABULO_TEST_SSH_PASSWORD");
  }
  c.ssh = ssh;
  return c;
}

// The profile as the page sends it, with the SSH password that the written form leaves out.
Json page_json(const ConnectionConfig& c) {
  Json j = connection_config_json(c);
  if (c.ssh && c.ssh->password) j["ssh"]["password"] = *c.ssh->password;
  return j;
}

Json args(const ConnectionConfig& c, const std::optional<std::string>& password) {
  return Json{{"config", page_json(c)}, {"password", password ? Json(*password) : Json(nullptr)}};
}

bool tcp_connects(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The tunnel of a registered session (null when it has none or is gone).
const TunnelHandle* tunnel_of(test::SessionApp& app, const std::string& id) {
  auto s = app.session(id);
  return s ? s->tunnel.get() : nullptr;
}

struct Case {
  const char* name;
  bool pg;
  Login login;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TunnelSessions : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    TABULO_REQUIRE_SSH();
    if (GetParam().pg) {
      TABULO_REQUIRE_PG();
    } else {
      TABULO_REQUIRE_MY();
    }
  }
  ConnectionConfig profile() const {
    return tunnelled(GetParam().pg ? test::pg_profile(SslMode::Prefer, false) : test::my_profile(SslMode::Prefer, false),
                     GetParam().login);
  }
  std::optional<std::string> password() const { return GetParam().pg ? test::pg_password() : test::my_password(); }
  test::SessionApp app;
};

TEST_P(TunnelSessions, FirstConnectPinsTheHostKeyAndTheSessionKeepsTheRealEndpoint) {
  const Json saved = app.ok("save_connection", args(profile(), password()));
  const std::string profile_id = saved["id"];
  const Json saved_config = saved;  // no passwords in it; the store has them

  // A test never pins.
  EXPECT_TRUE(app.ok("test_connection", {{"config", saved_config}, {"password", nullptr}}).is_string());
  auto stored = find_connection(app.state().connections_file, profile_id);
  ASSERT_TRUE(stored && stored->ssh);
  EXPECT_FALSE(stored->ssh->host_key.has_value());

  const Json info = app.ok("connect", {{"config", saved_config}, {"password", nullptr}});
  const std::string id = info["id"];
  EXPECT_EQ(info["connection"]["host"], "127.0.0.1");
  EXPECT_EQ(info["connection"]["port"], profile().port);
  EXPECT_FALSE(info["connection"]["ssh"].contains("password"));
  stored = find_connection(app.state().connections_file, profile_id);
  ASSERT_TRUE(stored && stored->ssh);
  EXPECT_EQ(stored->ssh->host_key, *env("TABULO_TEST_SSH_HOST_FINGERPRINT"));
  const TunnelHandle* tunnel = tunnel_of(app, id);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->host_key_fingerprint(), *env("TABULO_TEST_SSH_HOST_FINGERPRINT"));
  const Json rows = app.ok("execute", {{"sessionId", id}, {"sql", "SELECT 40 + 2"}});
  EXPECT_EQ(rows[0]["rows"][0][0], "42");

  // Reconnect opens a tunnel of its own and keeps working.
  const std::uint16_t first_port = tunnel->local_port();
  (void)app.ok("reconnect", {{"sessionId", id}});
  const TunnelHandle* second = tunnel_of(app, id);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->local_port(), first_port);
  EXPECT_EQ(app.ok("execute", {{"sessionId", id}, {"sql", "SELECT 1"}})[0]["rows"][0][0], "1");
}

TEST_P(TunnelSessions, AnUnsavedProfilePinsNothing) {
  const Json info = app.ok("connect", args(profile(), password()));
  const TunnelHandle* tunnel = tunnel_of(app, info["id"]);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_FALSE(tunnel->host_key_fingerprint().empty());
  EXPECT_TRUE(load_connections(app.state().connections_file).empty());
}

INSTANTIATE_TEST_SUITE_P(ThroughSshd, TunnelSessions,
                         ::testing::Values(Case{"PostgreSQLWithKey", true, Login::Key},
                                           Case{"PostgreSQLWithPassword", true, Login::Password},
                                           Case{"MariaDBWithKey", false, Login::Key},
                                           Case{"MariaDBWithPassword", false, Login::Password}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TunnelSession, AChangedHostKeyIsRefusedWithTheFourLineMessage) {
  TABULO_REQUIRE_SSH();
  TABULO_REQUIRE_PG();
  test::SessionApp app;
  const Json saved = app.ok("save_connection", args(tunnelled(test::pg_profile(), Login::Key), test::pg_password()));
  // Pin another key into the saved profile.
  auto stored = find_connection(app.state().connections_file, saved["id"]);
  ASSERT_TRUE(stored && stored->ssh);
  const std::string other = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  stored->ssh->host_key = other;
  ASSERT_TRUE(write_connections(app.state().connections_file, {*stored}).ok());

  const std::string expected = "SSH host key for " + *env("TABULO_TEST_SSH_HOST") + " changed!\nExpected " + other +
                               "\nGot      " + *env("TABULO_TEST_SSH_HOST_FINGERPRINT") +
                               "\nIf this is expected, clear the saved host key in the connection settings.";
  EXPECT_EQ(app.err("connect", {{"config", saved}, {"password", nullptr}}), expected);
  EXPECT_EQ(app.err("test_connection", {{"config", saved}, {"password", nullptr}}), expected);
  EXPECT_EQ(app.state().sessions.size(), 0u);
  auto after = find_connection(app.state().connections_file, saved["id"]);
  ASSERT_TRUE(after && after->ssh);
  EXPECT_EQ(after->ssh->host_key, other);
}

TEST(TunnelSession, TheListenerTakesOneMoreConnectionAndRefusesTheThird) {
  TABULO_REQUIRE_SSH();
  TABULO_REQUIRE_PG();
  test::SessionApp app;
  const Json info = app.ok("connect", args(tunnelled(test::pg_profile(), Login::Key), test::pg_password()));
  const TunnelHandle* tunnel = tunnel_of(app, info["id"]);
  ASSERT_NE(tunnel, nullptr);
  const std::uint16_t port = tunnel->local_port();
  // The database connection was the first; the listener takes one more, then closes.
  EXPECT_TRUE(tcp_connects(port));
  EXPECT_TRUE(test::eventually([&] { return !tcp_connects(port); }, std::chrono::seconds(5)));
  EXPECT_EQ(app.ok("execute", {{"sessionId", info["id"]}, {"sql", "SELECT 1"}})[0]["rows"][0][0], "1");
}

TEST(TunnelSession, VerifyFullThroughATunnelChecksTheServersRealName) {
  TABULO_REQUIRE_SSH();
  TABULO_REQUIRE_PG();
  test::SessionApp app;
  set_trusted_roots_file_for_tests(*env("TABULO_TEST_CA_CERT"));
  auto c = tunnelled(test::pg_profile(SslMode::VerifyFull), Login::Key);
  c.host = "localhost";  // the name in the server's certificate, resolved by the SSH server
  const Json info = app.ok("connect", args(c, test::pg_password()));
  EXPECT_EQ(info["connection"]["host"], "localhost");
  set_trusted_roots_file_for_tests("");
}

}  // namespace
}  // namespace tabulo
