// SSH tunnels through the real sshd of the test servers, to the real PostgreSQL and MariaDB and to a local
// echo server (sshd connects to targets on its own loopback, which is this machine's).

#include "db/tunnel/ssh_tunnel.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_env.h"
#include "tunnel_test_net.h"

namespace tabulo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests that read these variables run this first: env() turns an unset variable into an empty
// string, and std::stoi in env_port() throws on one.
#define REQUIRE_SSHD()                                                                                                \
  TABULO_REQUIRE_ENV(                                                                                                 \
      "OpenSSH", {"TABULO_TEST_SSH_HOST", "TABULO_TEST_SSH_PORT", "TABULO_TEST_SSH_USER", "TABULO_TEST_SSH_PASSWORD", \
                  "TABULO_TEST_SSH_KEY", "TABULO_TEST_SSH_RSA_KEY", "TABULO_TEST_SSH_KEY_WITH_PASSPHRASE",            \
                  "TABULO_TEST_SSH_KEY_PASSPHRASE", "TABULO_TEST_SSH_HOST_FINGERPRINT"})

std::string env(const char* name) {
  return test::env(name).value_or("");
}
// The cast keeps the low 16 bits, so a value above 65535 would wrap silently instead of failing.
std::uint16_t env_port(const char* name) {
  return static_cast<std::uint16_t>(std::stoi(env(name)));
}

// The password field has two roles: with a key_path set it holds the key's passphrase, without one
// the login password.
SshConfig ssh_with_key(const std::string& key, std::optional<std::string> passphrase = std::nullopt) {
  SshConfig s;
  s.enabled = true;
  s.host = env("TABULO_TEST_SSH_HOST");
  s.port = env_port("TABULO_TEST_SSH_PORT");
  s.user = env("TABULO_TEST_SSH_USER");
  s.key_path = key;
  s.password = std::move(passphrase);
  return s;
}

// key_path is reset rather than left as "", so the profile has no key at all and the login goes by
// password. With std::nullopt it offers neither.
SshConfig ssh_with_password(std::optional<std::string> password) {
  SshConfig s = ssh_with_key("");
  s.key_path.reset();
  s.password = std::move(password);
  return s;
}

// The tests that use this speak raw bytes through the tunnel and never log in to a database, so
// the user, database and SSL mode are filler. They still matter to the tests that compare whole
// profiles, where a field changed by open_tunnel would show.
ConnectionConfig profile(Driver driver, std::string host, std::uint16_t port, std::optional<SshConfig> ssh) {
  ConnectionConfig c;
  c.id = "tunnel-test";
  c.name = "tunnel test";
  c.driver = driver;
  c.host = std::move(host);
  c.port = port;
  c.user = "someone";
  c.database = "somedb";
  c.ssl_mode = SslMode::VerifyFull;
  c.ssh = std::move(ssh);
  return c;
}

// A tunnel to the echo server, through sshd with the plain key.
Result<OpenedTunnel> echo_tunnel(const test::EchoServer& echo, const TunnelTimings& t = {}) {
  // The driver is nominal here, since the echo server speaks no database protocol. The returned
  // value owns the tunnel handle, so letting it go out of scope releases the tunnel.
  return open_tunnel(profile(Driver::Postgres, "127.0.0.1", echo.port(), ssh_with_key(env("TABULO_TEST_SSH_KEY"))), t);
}

// Sends a line and expects it back.
bool round_trip(int fd, const std::string& text) {
  // Success proves more than a connect does: the kernel completes a connect while it is still
  // queued on the listener, but an echo comes back only once the tunnel has accepted the
  // connection and forwarded it through sshd.
  return test::send_all(fd, text) && test::recv_bytes(fd, text.size()) == text;
}

// Waits until the process is back to `fds` descriptors and `threads` threads (the tunnel thread ends a
// moment after its last connection).
bool settles_to(int fds, int threads) {
  // 200 polls of 25 ms give the process about 5 seconds. Both counts must match in the same poll.
  for (int i = 0; i < 200; ++i) {
    if (test::count_fds() == fds && test::count_threads() == threads) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// User plus system time of the whole process, so the tunnel thread's work is included. Only the
// difference between two calls is meaningful.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's descriptor and thread counts once tunnels of earlier tests have wound down.
std::pair<int, int> quiet_counts() {
  std::pair<int, int> last{-1, -1};
  // Stops once a sample has equalled its predecessor three times running. The start value of -1
  // matches no real count, so a process that is already quiet needs four samples, about 400 ms.
  // After 50 samples, about 5 seconds, the last one is returned even if the counts still move.
  for (int same = 0, i = 0; same < 3 && i < 50; ++i) {
    const std::pair<int, int> now{test::count_fds(), test::count_threads()};
    same = now == last ? same + 1 : 0;
    last = now;
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

struct DatabaseCase {
  const char* name;
  Driver driver;
  const char* port_var;
  bool empty_host;  // the SSH server's own loopback is the default target
};

// The profile is built by a function, so every database case gets a fresh one.
struct AuthCase {
  const char* name;
  std::function<SshConfig()> ssh;
};

// Runs three targets times four logins, twelve tunnels in all. Each is checked first for the
// endpoint it reports and then with a few raw protocol bytes, which only the right kind of server
// answers as expected.
TEST(SshTunnel, CarriesBothDatabasesWithEveryAuthenticationMethod) {
  REQUIRE_SSHD();
  TABULO_REQUIRE_ENV("PostgreSQL and MariaDB", {"TABULO_TEST_PG_PORT", "TABULO_TEST_MY_PORT"});
  const DatabaseCase databases[] = {
      {"postgres", Driver::Postgres, "TABULO_TEST_PG_PORT", false},
      {"postgres, empty host", Driver::Postgres, "TABULO_TEST_PG_PORT", true},
      {"mariadb", Driver::Mysql, "TABULO_TEST_MY_PORT", false},
  };
  const AuthCase auths[] = {
      {"ed25519 key", [] { return ssh_with_key(env("TABULO_TEST_SSH_KEY")); }},
      {"key with passphrase",
       [] { return ssh_with_key(env("TABULO_TEST_SSH_KEY_WITH_PASSPHRASE"), env("TABULO_TEST_SSH_KEY_PASSPHRASE")); }},
      {"RSA key (SHA-2 signatures)", [] { return ssh_with_key(env("TABULO_TEST_SSH_RSA_KEY")); }},
      {"password", [] { return ssh_with_password(env("TABULO_TEST_SSH_PASSWORD")); }},
  };
  for (const auto& db : databases) {
    for (const auto& auth : auths) {
      SCOPED_TRACE(std::string(db.name) + " / " + auth.name);
      // Kept unchanged so that the profile handed back can be compared with it below.
      const ConnectionConfig given =
          profile(db.driver, db.empty_host ? "" : "127.0.0.1", env_port(db.port_var), auth.ssh());
      auto opened = open_tunnel(given);
      ASSERT_TRUE(opened.ok()) << opened.error();
      ASSERT_NE(opened->handle, nullptr);
      const std::uint16_t port = opened->handle->local_port();
      EXPECT_NE(port, 0);
      EXPECT_EQ(opened->handle->host_key_fingerprint(), env("TABULO_TEST_SSH_HOST_FINGERPRINT"));

      ConnectionConfig expected = given;  // only the endpoint changes
      // This holds for the empty host too: the returned profile names the local listener, while
      // its SSL mode and SSH settings stay as given.
      expected.host = "127.0.0.1";
      expected.port = port;
      EXPECT_EQ(opened->connect_profile, expected);

      const int fd = test::connect_loopback(port);
      ASSERT_GE(fd, 0);
      // PostgreSQL waits for the client to speak, whereas MariaDB sends its greeting unasked, so
      // the two probes start from opposite ends. The explicit string lengths are needed because
      // the messages contain zero bytes, at which a plain C string would end.
      if (db.driver == Driver::Postgres) {
        // SSLRequest; a server with TLS on answers 'S'.
        ASSERT_TRUE(test::send_all(fd, std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8)));
        EXPECT_EQ(test::recv_bytes(fd, 1), "S");
      } else {
        // The greeting comes first; a malformed reply to it gets an error packet (marker 0xFF).
        const std::string header = test::recv_bytes(fd, 4);
        ASSERT_EQ(header.size(), 4u);
        // The packet length is three bytes, lowest first, and the fourth header byte is a sequence
        // number. Header bytes 5A 01 00 give 0x5A + 0x100 = 346. The casts matter where char is
        // signed: a byte of 0x80 or more would otherwise turn negative and spoil the sum.
        const std::size_t len = static_cast<unsigned char>(header[0]) | static_cast<unsigned char>(header[1]) << 8 |
                                static_cast<unsigned char>(header[2]) << 16;
        EXPECT_NE(test::recv_bytes(fd, len).find("MariaDB"), std::string::npos);
        // A complete packet with a payload of one byte, numbered 1 to follow the greeting. It is
        // well framed, so the server reads it and rejects the content.
        ASSERT_TRUE(test::send_all(fd, std::string("\x01\x00\x00\x01\x00", 5)));
        // Four header bytes and the first payload byte, which is the marker at index 4.
        const std::string answer = test::recv_bytes(fd, 5);
        ASSERT_EQ(answer.size(), 5u);
        EXPECT_EQ(static_cast<unsigned char>(answer[4]), 0xFF);
      }
      close(fd);
    }
  }
}

// Needs no sshd, so it has no environment check. Absent settings and settings that are present but
// disabled must behave alike: success, the same profile and no handle.
TEST(SshTunnel, ProfileWithoutEnabledSshPassesThroughUntouched) {
  // The SSH fields point nowhere: nothing may be contacted.
  SshConfig disabled;
  disabled.enabled = false;
  disabled.host = "ssh.invalid";
  disabled.port = 1;
  disabled.user = "nobody";
  disabled.key_path = "/nonexistent";
  for (const auto& ssh : {std::optional<SshConfig>(), std::optional<SshConfig>(disabled)}) {
    const ConnectionConfig given = profile(Driver::Mysql, "db.example", 3307, ssh);
    auto opened = open_tunnel(given);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->connect_profile, given);
    EXPECT_EQ(opened->handle, nullptr);
  }
}

TEST(SshTunnel, ForwardsLargeStreamsBothWaysAndHalfCloses) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  auto opened = echo_tunnel(echo);
  ASSERT_TRUE(opened.ok()) << opened.error();

  // Two connections at once, each sending 6 MiB (far beyond the channel windows) while reading the echo, then
  // closing their sending half: the echo ends its stream after the last byte, which must arrive intact.
  std::mt19937 rng(42);
  // 6 << 20 is 6291456 bytes. The fixed seed makes runs repeatable, and pseudo-random content
  // reveals lost, repeated or swapped blocks that a uniform filling would hide.
  std::string payload(6 << 20, '\0');
  for (auto& c : payload) c = static_cast<char>(rng());
  // Reading runs on its own thread because the payload exceeds what the buffers on the way can
  // hold: if nobody took the echo, the sender would block and never finish. When the connect
  // fails, clean_end stays false and the checks below report it.
  auto run = [&](std::string& received, bool& clean_end) {
    const int fd = test::connect_loopback(opened->handle->local_port());
    if (fd < 0) return;
    std::thread reader([&] { received = test::recv_to_eof(fd, clean_end); });
    test::send_all(fd, payload);
    // Tells the far end that no more data will come while the echo can still be read. Without it
    // the echo server would not end its stream and the reader would wait on.
    shutdown(fd, SHUT_WR);
    reader.join();
    close(fd);
  };
  std::string got1, got2;
  bool end1 = false, end2 = false;
  // Each run writes only to its own pair of variables, so no lock is needed, but they may be read
  // only after the join.
  std::thread second([&] { run(got2, end2); });
  run(got1, end1);
  second.join();
  EXPECT_TRUE(end1);
  EXPECT_TRUE(end2);
  EXPECT_EQ(got1.size(), payload.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(got1 == payload);
  EXPECT_TRUE(got2 == payload);
}

TEST(SshTunnel, ListenerTakesTwoConnectionsThenRefuses) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  auto opened = echo_tunnel(echo);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::uint16_t port = opened->handle->local_port();
  const int a = test::connect_loopback(port);
  const int b = test::connect_loopback(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Once both are served, both have been accepted and the listener is gone.
  EXPECT_TRUE(round_trip(a, "first"));
  EXPECT_TRUE(round_trip(b, "second"));
  // connect_loopback gives -1 when the connection is refused. The round trip after it shows that
  // closing the listener leaves accepted connections alone.
  EXPECT_EQ(test::connect_loopback(port), -1);
  EXPECT_TRUE(round_trip(a, "still first"));
  close(a);
  close(b);
}

// The window limits only the accepting of connections: one accepted in time must outlive it.
TEST(SshTunnel, ListenerClosesWhenTheAcceptWindowEnds) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  TunnelTimings t;
  t.accept_window = 1s;
  auto opened = echo_tunnel(echo, t);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const int early = test::connect_loopback(opened->handle->local_port());
  ASSERT_GE(early, 0);
  EXPECT_TRUE(round_trip(early, "in time"));
  // Half a second beyond the one-second window, as a margin for the tunnel thread to close the
  // listener.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(test::connect_loopback(opened->handle->local_port()), -1);  // the second slot is unused, yet closed
  EXPECT_TRUE(round_trip(early, "after the window"));
  close(early);
}

TEST(SshTunnel, ReleaseStopsAcceptingWhileOpenConnectionsGoOn) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  // Taken after the echo server has started, so that the server's own descriptors and threads
  // belong to the baseline.
  const auto [fds, threads] = quiet_counts();
  {
    auto opened = echo_tunnel(echo);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const std::uint16_t port = opened->handle->local_port();
    const int fd = test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(round_trip(fd, "before release"));
    // The very next connect must be refused, so the listener has to be closed by the time the
    // reset returns, not at some later moment.
    opened->handle.reset();
    EXPECT_EQ(test::connect_loopback(port), -1);
    EXPECT_TRUE(round_trip(fd, "after release"));
    close(fd);
  }
  // The connection's end was the tunnel's last holder: the thread and the SSH connection are gone.
  EXPECT_TRUE(settles_to(fds, threads)) << test::count_fds() << " fds, " << test::count_threads() << " threads";
}

TEST(SshTunnel, NoThreadsOrDescriptorsLeftAfterManyTunnels) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  // Sends an SSH banner and then nothing more, so a client gets as far as the key exchange and
  // hangs there.
  test::SilentServer banner_only("SSH-2.0-OpenSSH_9.2\r\n");
  // Warm-up: libssh and OpenSSL set up their process-wide state once.
  {
    auto opened = echo_tunnel(echo);
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  const auto [fds, threads] = quiet_counts();
  for (int i = 0; i < 30; ++i) {
    auto opened = echo_tunnel(echo);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The thirty rounds cover three endings, ten times each: remainder 0 releases an unused tunnel
    // through the destructor, 1 closes the connection before the release, and 2 releases first,
    // which leaves the connection as the tunnel's last holder.
    if (i % 3 == 0) continue;  // released without any connection
    const int fd = test::connect_loopback(opened->handle->local_port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(round_trip(fd, "cycle"));
    if (i % 3 == 1) close(fd);  // closed before the release, or after it
    opened->handle.reset();
    if (i % 3 == 2) close(fd);
  }
  // Failed opens leave nothing behind either, whatever step failed.
  TunnelTimings short_limit;
  // Keeps the hanging case short, as it can end only by running into this limit.
  short_limit.connect_limit = 300ms;
  SshConfig pinned_elsewhere = ssh_with_key(env("TABULO_TEST_SSH_KEY"));
  pinned_elsewhere.host_key = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  SshConfig hanging = ssh_with_key(env("TABULO_TEST_SSH_KEY"));
  hanging.port = banner_only.port();
  SshConfig refusing = ssh_with_key(env("TABULO_TEST_SSH_KEY"));
  refusing.port = 1;
  // Each profile fails at a different step: the password login, reading the key file, the host key
  // check, the key exchange and the TCP connect.
  for (const SshConfig& ssh :
       {ssh_with_password("wrong"), ssh_with_key("/nonexistent/key"), pinned_elsewhere, hanging, refusing}) {
    auto failed = open_tunnel(profile(Driver::Postgres, "127.0.0.1", echo.port(), ssh), short_limit);
    EXPECT_FALSE(failed.ok());
  }
  EXPECT_TRUE(settles_to(fds, threads)) << test::count_fds() << " fds (was " << fds << "), " << test::count_threads()
                                        << " threads (was " << threads << ")";
}

TEST(SshTunnel, TargetThatCannotBeReachedClosesTheAcceptedConnection) {
  REQUIRE_SSHD();
  std::uint16_t closed_port = 0;
  {
    test::EchoServer gone;  // a port that was free a moment ago and is closed now
    closed_port = gone.port();
  }
  // Opening succeeds although nothing listens on the target, because an unreachable target shows
  // up only when a local connection is forwarded. The client then sees its stream end without a
  // byte.
  auto opened =
      open_tunnel(profile(Driver::Postgres, "127.0.0.1", closed_port, ssh_with_key(env("TABULO_TEST_SSH_KEY"))));
  ASSERT_TRUE(opened.ok()) << opened.error();
  const int fd = test::connect_loopback(opened->handle->local_port());
  ASSERT_GE(fd, 0);
  // Filled in by recv_to_eof but not checked, so either manner of ending is accepted.
  bool clean = false;
  EXPECT_EQ(test::recv_to_eof(fd, clean), "");
  close(fd);
}

TEST(SshTunnel, AuthenticationFailures) {
  REQUIRE_SSHD();
  test::TempDir dir;
  const std::string stranger = (dir / "stranger").string();
  // A fresh, valid key without a passphrase that the server has never been told about. The quotes
  // keep a path with blanks in one piece.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + stranger + "' >/dev/null").c_str()), 0);
  const std::string refused = "SSH authentication failed (check user, password or key)";
  const std::string pass_key = env("TABULO_TEST_SSH_KEY_WITH_PASSPHRASE");
  test::write_file(dir / "not-a-key", "hello\n");

  struct Case {
    const char* name;
    SshConfig ssh;
    std::string error_prefix;  // the whole text when `exact`
    bool exact;
  };
  SshConfig as_root = ssh_with_password(env("TABULO_TEST_SSH_PASSWORD"));
  as_root.user = "";  // logs in as "root", which the server refuses
  // This is the account's correct password, so the login would succeed, and the case fail, if it
  // were ever offered as one.
  SshConfig stranger_with_password = ssh_with_key(stranger, env("TABULO_TEST_SSH_PASSWORD"));
  const Case cases[] = {
      {"wrong password", ssh_with_password("wrong"), refused, true},
      {"no password at all", ssh_with_password(std::nullopt), refused, true},
      {"empty user means root", as_root, refused, true},
      // The key is refused; the password held as its passphrase is never tried as a password.
      {"unknown key", stranger_with_password, refused, true},
      {"wrong passphrase", ssh_with_key(pass_key, "not it"), "SSH key " + pass_key + ": ", false},
      {"passphrase missing", ssh_with_key(pass_key), "SSH key " + pass_key + ": ", false},
      {"missing key file", ssh_with_key((dir / "absent").string()),
       "SSH key " + (dir / "absent").string() + ": No such file or directory", true},
      {"not a key", ssh_with_key((dir / "not-a-key").string()), "SSH key " + (dir / "not-a-key").string() + ": ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The database port plays no part, since each case fails before anything is forwarded.
    auto opened = open_tunnel(profile(Driver::Postgres, "127.0.0.1", 5432, c.ssh));
    ASSERT_FALSE(opened.ok());
    if (c.exact) {
      EXPECT_EQ(opened.error(), c.error_prefix);
    } else {
      // rfind with position 0 looks only at the start of the text, which makes this a "starts
      // with" test. The size check then demands some detail after the prefix, whose wording is
      // left open because it comes from a library.
      EXPECT_EQ(opened.error().rfind(c.error_prefix, 0), 0u) << opened.error();
      EXPECT_GT(opened.error().size(), c.error_prefix.size());
    }
  }
}

TEST(SshTunnel, HostKeyPinning) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  const std::string presented = env("TABULO_TEST_SSH_HOST_FINGERPRINT");
  // Seven characters of "SHA256:" and 43 of base64, which is a 32-byte digest without its padding.
  ASSERT_EQ(presented.size(), 50u);
  std::string other_case = presented;
  // Starts after the prefix and flips the case of the first letter it finds, so "SHA256:1aB..."
  // becomes "SHA256:1AB...". Base64 is case sensitive, so this is a different key, and a
  // comparison that ignored case would wrongly accept it.
  for (std::size_t i = 7; i < other_case.size(); ++i) {
    if (std::isalpha(static_cast<unsigned char>(other_case[i]))) {
      other_case[i] =
          static_cast<char>(std::isupper(static_cast<unsigned char>(other_case[i])) ? std::tolower(other_case[i])
                                                                                    : std::toupper(other_case[i]));
      break;
    }
  }
  const std::string host = env("TABULO_TEST_SSH_HOST");
  // The pinned text is repeated in the message exactly as stored, including a trailing blank.
  auto changed = [&](const std::string& pinned) {
    return "SSH host key for " + host + " changed!\nExpected " + pinned + "\nGot      " + presented +
           "\nIf this is expected, clear the saved host key in the connection settings.";
  };

  struct Case {
    const char* name;
    // No value and an empty string both mean that nothing is pinned, and any other text must match
    // in full.
    std::optional<std::string> pinned;
    std::string key_path;
    std::optional<std::string> error;  // none: the tunnel opens
  };
  const std::string key = env("TABULO_TEST_SSH_KEY");
  const Case cases[] = {
      {"nothing pinned", std::nullopt, key, std::nullopt},
      {"empty pin", std::string(), key, std::nullopt},
      {"matching pin", presented, key, std::nullopt},
      {"another key", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", key,
       changed("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
      {"differs in letter case", other_case, key, changed(other_case)},
      {"trailing blank", presented + " ", key, changed(presented + " ")},
      // The key file is read only after the host key passed.
      {"changed key and missing key file", other_case, "/nonexistent/key", changed(other_case)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SshConfig ssh = ssh_with_key(c.key_path);
    ssh.host_key = c.pinned;
    auto opened = open_tunnel(profile(Driver::Postgres, "127.0.0.1", echo.port(), ssh));
    if (c.error) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), *c.error);
    } else {
      ASSERT_TRUE(opened.ok()) << opened.error();
      // The fingerprint is reported even when nothing was pinned, which lets a caller store it
      // after a first connect.
      EXPECT_EQ(opened->handle->host_key_fingerprint(), presented);
    }
  }
}

TEST(SshTunnel, ConnectFailures) {
  REQUIRE_SSHD();
  std::uint16_t closed_port = 0;
  {
    test::EchoServer gone;
    closed_port = gone.port();
  }
  test::SilentServer banner_only("SSH-2.0-OpenSSH_9.2\r\n");
  TunnelTimings short_limit;
  // Only the case with the unfinished key exchange is meant to use up this second. The 5-second
  // bound below leaves room for name lookup.
  short_limit.connect_limit = 1s;

  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string error_prefix;
    bool exact;
  };
  const Case cases[] = {
      {"nothing listening", "127.0.0.1", closed_port, "SSH: Connection refused", true},
      {"empty host", "", 22, "SSH: ", false},
      {"unknown name", "no-such-host.invalid", 22, "SSH: ", false},
      {"key exchange never finishes", "127.0.0.1", banner_only.port(), "SSH connection timed out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty SSH host is an error, unlike an empty database host, which falls back to the SSH
    // server's loopback.
    SshConfig ssh = ssh_with_key(env("TABULO_TEST_SSH_KEY"));
    ssh.host = c.host;
    ssh.port = c.port;
    const auto start = Clock::now();
    auto opened = open_tunnel(profile(Driver::Postgres, "127.0.0.1", 5432, ssh), short_limit);
    EXPECT_LT(Clock::now() - start, 5s);
    ASSERT_FALSE(opened.ok());
    if (c.exact) {
      EXPECT_EQ(opened.error(), c.error_prefix);
    } else {
      EXPECT_EQ(opened.error().rfind(c.error_prefix, 0), 0u) << opened.error();
      EXPECT_GT(opened.error().size(), c.error_prefix.size());
    }
  }
}

TEST(SshTunnel, ServerThatNeverAnswersTimesOutAfterTenSeconds) {
  REQUIRE_SSHD();
  test::SilentServer silent;  // accepts, never sends a banner
  SshConfig ssh = ssh_with_key(env("TABULO_TEST_SSH_KEY"));
  ssh.port = silent.port();
  const auto start = Clock::now();
  // Passes no timings, so this checks the default limit itself. The lower bound catches an early
  // give-up, the upper one a wait that starts over at some step.
  auto opened = open_tunnel(profile(Driver::Postgres, "127.0.0.1", 5432, ssh));
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "SSH connection timed out");
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LT(elapsed, 13s);
}

TEST(SshTunnel, KeepAliveProbesAnIdleServerAndGivesUpOnADeadOne) {
  REQUIRE_SSHD();
  test::EchoServer echo;
  // Stands between the tunnel and sshd so that the test can count the bytes the tunnel sends and
  // later stop the traffic without closing the connection.
  test::FreezableRelay relay(env_port("TABULO_TEST_SSH_PORT"));
  TunnelTimings t;
  // With a maximum of 3, an unanswered server is given up after roughly 4 x 200 = 800 ms. The idle
  // wait of 1500 ms is nearly twice that, so the connection survives it only if answers reset the
  // count.
  t.keepalive_interval = 200ms;
  t.keepalive_max = 3;
  SshConfig ssh = ssh_with_key(env("TABULO_TEST_SSH_KEY"));
  ssh.port = relay.port();
  auto opened = open_tunnel(profile(Driver::Postgres, "127.0.0.1", echo.port(), ssh), t);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const int fd = test::connect_loopback(opened->handle->local_port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(round_trip(fd, "hello"));

  // Idle but answering: requests go out, and the connection stays up well past interval x (maximum + 1).
  // Waiting costs next to no processor time (the tunnel thread sleeps in poll between requests).
  const std::uint64_t before = relay.client_bytes();
  const double cpu_before = cpu_seconds();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(cpu_seconds() - cpu_before, 0.3);
  // The test itself sends nothing during the wait, so any growth comes from the tunnel's own
  // requests.
  EXPECT_GT(relay.client_bytes(), before);
  EXPECT_TRUE(round_trip(fd, "still here"));

  // The server stops answering: the connection is given up, and the forwarded connection ends.
  relay.freeze();
  const auto frozen_at = Clock::now();
  bool clean = false;
  // Blocks until the forwarded connection ends. What counts is that it ends in time, so the manner
  // is not checked.
  test::recv_to_eof(fd, clean);
  EXPECT_LT(Clock::now() - frozen_at, 5s);
  close(fd);
}

TEST(SshTunnel, ConnectionsOfOtherUsersAreRefusedWithoutTakingASlot) {
  REQUIRE_SSHD();
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const passwd* other = getpwnam(env("TABULO_TEST_SSH_USER").c_str());
  ASSERT_NE(other, nullptr);
  test::EchoServer echo;
  auto opened = echo_tunnel(echo);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::uint16_t port = opened->handle->local_port();

  // Another local user connects and sends a line: the connection is closed without an echo.
  const pid_t child = fork();
  // The child leaves only through _exit, so it runs none of the parent's destructors or test
  // reporting. Its status is 0 for refused, 1 for data received, 2 when the user could not be
  // changed and 3 when the connect failed.
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid would no longer be
    // permitted.
    if (setgid(other->pw_gid) != 0 || setuid(other->pw_uid) != 0) _exit(2);
    const int fd = test::connect_loopback(port);
    if (fd < 0) _exit(3);
    // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE would
    // kill the child, and WIFEXITED in the parent would fail.
    if (send(fd, "x", 1, MSG_NOSIGNAL) < 0) _exit(0);  // already closed: refused
    char c;
    // End of stream and a reset both count as refused; only a received byte shows that the line
    // was forwarded.
    _exit(recv(fd, &c, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Both slots are still ours.
  const int a = test::connect_loopback(port);
  // Had the refused user used up a slot, the listener would have closed after one more connection
  // and the second of these would fail.
  const int b = test::connect_loopback(port);
  EXPECT_TRUE(round_trip(a, "mine"));
  EXPECT_TRUE(round_trip(b, "mine too"));
  close(a);
  close(b);
}

}  // namespace
}  // namespace tabulo

namespace tabulo {
namespace {

// The process may exit while tunnels are busy; the exit must stay clean (libssh's own teardown runs last).
TEST(SshTunnelExit, ExitWhileForwardingIsClean) {
  REQUIRE_SSHD();
  // In this style the child starts the test binary afresh instead of continuing from a bare fork,
  // which is unreliable once the process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The detached thread keeps data moving, and the 300 ms let the traffic get going. std::exit
  // runs the exit handlers and static destructors but does not unwind the stack, so the tunnel is
  // still open and busy during teardown. Statuses 3 and 4 mark a failed setup, and a crash or any
  // status but 0 fails the test.
  EXPECT_EXIT(
      {
        test::EchoServer echo;
        auto opened = echo_tunnel(echo);
        if (!opened.ok()) std::_Exit(3);
        const int fd = test::connect_loopback(opened->handle->local_port());
        if (fd < 0) std::_Exit(4);
        std::thread([fd] {
          const std::string chunk(1 << 16, 'x');
          for (;;) {
            if (!test::send_all(fd, chunk) || test::recv_bytes(fd, chunk.size()).empty()) return;
          }
        }).detach();
        std::this_thread::sleep_for(300ms);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tabulo
