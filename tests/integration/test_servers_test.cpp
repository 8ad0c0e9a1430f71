// The servers that the test command starts are up and speak what the later suites expect of them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_env.h"

namespace tabulo {
namespace {

// Connects to 127.0.0.1:port, optionally sends `hello`, and returns up to `want` bytes of the answer.
std::string exchange(int port, const std::string& hello, std::size_t want) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (!hello.empty() && send(fd, hello.data(), hello.size(), 0) < 0) want = 0;
    char buf[512];
    while (out.size() < want) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return out;
}

int port_of(const char* name) { return std::stoi(test::env(name).value()); }

TEST(TestServers, PostgresAcceptsTls) {
  TABULO_REQUIRE_ENV("PostgreSQL", {"TABULO_TEST_PG_PORT"});
  // SSLRequest: length 8, code 80877103; a server with TLS on answers 'S'.
  const std::string ssl_request("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8);
  EXPECT_EQ(exchange(port_of("TABULO_TEST_PG_PORT"), ssl_request, 1), "S");
}

TEST(TestServers, MariadbGreetsWithItsVersion) {
  TABULO_REQUIRE_ENV("MariaDB", {"TABULO_TEST_MY_PORT"});
  std::string greeting = exchange(port_of("TABULO_TEST_MY_PORT"), "", 40);
  ASSERT_GT(greeting.size(), 10u);
  EXPECT_NE(greeting.find("MariaDB"), std::string::npos);
}

TEST(TestServers, SshdSendsItsBanner) {
  TABULO_REQUIRE_ENV("OpenSSH", {"TABULO_TEST_SSH_PORT"});
  EXPECT_EQ(exchange(port_of("TABULO_TEST_SSH_PORT"), "", 8).substr(0, 8), "SSH-2.0-");
}

}  // namespace
}  // namespace tabulo
