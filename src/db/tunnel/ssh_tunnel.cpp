#include "db/tunnel/ssh_tunnel.h"
#include "util/crypto_init.h"

#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "db/tunnel/host_key.h"
#include "db/tunnel/private_key.h"
#include "db/tunnel/ssh_connection.h"
#include "db/tunnel/tcp_connect.h"
#include "db/tunnel/tunnel_control.h"
#include "db/tunnel/tunnel_loop.h"
#include "db/tunnel/tunnel_settings.h"
#include "util/os_error.h"

namespace tabulo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 2;
constexpr const char* kAuthRefused = "SSH authentication failed (check user, password or key)";

void init_libssh() {
  static std::once_flag once;
  std::call_once(once, [] {
    init_crypto_without_exit_cleanup();
    ssh_init();
  });
}

// Waits until the session's socket is ready for what libssh wants next, or until `until`. True when it
// became readable (something arrived from the server).
bool wait_session(const SshConnection& c, Clock::time_point until) {
  short events = POLLIN;
  if (c.write_pending()) events |= POLLOUT;
  pollfd p{c.fd(), events, 0};
  const int rc = poll(&p, 1, poll_timeout_until(until));
  return rc > 0 && (p.revents & POLLIN) != 0;
}

enum class HandshakeOutcome { Done, TimedOut, Failed };

// Identification exchange and first key exchange, under the connect deadline.
HandshakeOutcome handshake(SshConnection& c, Clock::time_point deadline) {
  for (;;) {
    const int rc = ssh_connect(c.get());
    if (rc == SSH_OK) return HandshakeOutcome::Done;
    if (rc != SSH_AGAIN || c.fd() < 0) return HandshakeOutcome::Failed;
    if (Clock::now() >= deadline) return HandshakeOutcome::TimedOut;
    wait_session(c, deadline);
  }
}

// Runs a non-blocking authentication call to its end. Authentication has no time limit of its own; like the
// keep-alive, it gives up when the server has sent nothing for the keep-alive interval times (maximum + 1).
// Keep-alive requests themselves are not sent before authentication: servers may drop a connection that
// sends them that early.
template <class Call>
int authenticate(SshConnection& c, const TunnelTimings& t, bool& silent, Call call) {
  const auto silence_limit = t.keepalive_interval * (t.keepalive_max + 1);
  auto last_heard = Clock::now();
  for (;;) {
    const int rc = call();
    if (rc != SSH_AUTH_AGAIN) return rc;
    if (!c.alive()) return SSH_AUTH_ERROR;
    if (Clock::now() >= last_heard + silence_limit) {
      silent = true;
      return SSH_AUTH_ERROR;
    }
    if (wait_session(c, last_heard + silence_limit)) last_heard = Clock::now();
  }
}

std::string host_key_fingerprint_of(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || key == nullptr) return {};
  unsigned char* digest = nullptr;
  size_t len = 0;
  std::string text;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &digest, &len) == 0 && digest != nullptr) {
    text = fingerprint_from_digest(digest, len);
  }
  ssh_clean_pubkey_hash(&digest);
  ssh_key_free(key);
  return text;
}

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Result<Listener> bind_listener() {
  Listener l;
  l.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!l.fd.valid()) return fail(os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error(errno));
  if (listen(l.fd.get(), kListenBacklog) != 0) return fail(os_error(errno));
  socklen_t len = sizeof addr;
  if (getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(os_error(errno));
  l.port = ntohs(addr.sin_port);
  return l;
}

}  // namespace

TunnelHandle::TunnelHandle(std::string host_key_fingerprint, std::uint16_t local_port,
                           std::shared_ptr<TunnelControl> control)
    : host_key_fingerprint_(std::move(host_key_fingerprint)), local_port_(local_port), control_(std::move(control)) {}

TunnelHandle::~TunnelHandle() {
  if (!control_) return;
  {
    std::lock_guard lock(control_->mutex);
    control_->released = true;
    // Stop listening at once, so that a connection attempted right after the release is refused; the
    // tunnel's thread closes the descriptor itself.
    if (control_->listener_fd >= 0) shutdown(control_->listener_fd, SHUT_RDWR);
  }
  const std::uint64_t one = 1;
  if (write(control_->wake.get(), &one, sizeof one) < 0) {
    // The counter cannot overflow from one write per handle; nothing else can fail here.
  }
}

Result<OpenedTunnel> open_tunnel(const ConnectionConfig& profile) {
  return open_tunnel(profile, TunnelTimings{});
}

Result<OpenedTunnel> open_tunnel(const ConnectionConfig& profile, const TunnelTimings& timings) {
  OpenedTunnel out{profile, nullptr};
  if (!profile.ssh || !profile.ssh->enabled) return out;
  init_libssh();
  const SshConfig& ssh = *profile.ssh;
  const TunnelEndpoints ep = tunnel_endpoints(profile, ssh);

  // Connect: name resolution, TCP, identification strings and the first key exchange, within the limit.
  const auto deadline = Clock::now() + timings.connect_limit;
  TcpConnectOutcome tcp = tcp_connect(ep.ssh_host, ep.ssh_port, deadline);
  if (tcp.timed_out) return fail("SSH connection timed out");
  if (!tcp.fd.valid()) return fail("SSH: " + tcp.error);

  SshConnection conn(ssh_new());
  if (conn.get() == nullptr) return fail("SSH: could not create a session");
  // The session gets its settings from here only: no configuration file, known-hosts file, agent or
  // default identity is consulted. The host name is not given to libssh (it would read known_hosts to order
  // the host-key algorithms); the socket is.
  const int no = 0;
  const int quiet = SSH_LOG_NOLOG;
  int sock = tcp.fd.get();
  if (ssh_options_set(conn.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(conn.get(), SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
      ssh_options_set(conn.get(), SSH_OPTIONS_USER, ep.ssh_user.c_str()) != SSH_OK ||
      ssh_options_set(conn.get(), SSH_OPTIONS_FD, &sock) != SSH_OK) {
    return fail(std::string("SSH: ") + ssh_get_error(conn.get()));
  }
  tcp.fd.release();  // the session owns the socket now
  ssh_set_blocking(conn.get(), 0);

  switch (handshake(conn, deadline)) {
    case HandshakeOutcome::TimedOut:
      return fail("SSH connection timed out");
    case HandshakeOutcome::Failed:
      return fail(std::string("SSH: ") + ssh_get_error(conn.get()));
    case HandshakeOutcome::Done:
      break;
  }

  // Host key: accepted when nothing is pinned or the pin matches; nothing has been sent to the server since
  // the key exchange, so refusing here is as good as refusing inside it.
  const std::string fingerprint = host_key_fingerprint_of(conn.get());
  if (fingerprint.empty()) return fail(std::string("SSH: ") + ssh_get_error(conn.get()));
  if (!verify_ssh_host_key(ssh.host_key, fingerprint)) {
    return fail(host_key_changed_message(ssh.host, *ssh.host_key, fingerprint));
  }

  // Authentication: exactly one method.
  bool silent = false;
  int rc = SSH_AUTH_ERROR;
  if (ep.key_file) {
    auto key = read_private_key(*ep.key_file, ep.passphrase);
    if (!key) return fail("SSH key " + *ep.key_file + ": " + key.error());
    // libssh signs with an RSA key using rsa-sha2-512 or rsa-sha2-256 as the server's "server-sig-algs"
    // announces, and with ssh-rsa only when it announces neither.
    rc = authenticate(conn, timings, silent, [&] { return ssh_userauth_publickey(conn.get(), nullptr, key->get()); });
  } else {
    rc = authenticate(conn, timings, silent,
                      [&] { return ssh_userauth_password(conn.get(), nullptr, ep.password.c_str()); });
  }
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return fail(kAuthRefused);
  if (rc != SSH_AUTH_SUCCESS) {
    return fail(std::string("SSH authentication: ") +
                (silent ? "the server stopped answering" : ssh_get_error(conn.get())));
  }

  auto listener = bind_listener();
  if (!listener) return std::move(listener).take_error();
  const auto accept_deadline = Clock::now() + timings.accept_window;

  auto control = std::make_shared<TunnelControl>();
  control->wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!control->wake.valid()) return fail(os_error(errno));
  control->listener_fd = listener->fd.get();
  const std::uint16_t port = listener->port;

  TunnelLoopArgs args;
  args.connection = std::move(conn);
  args.listener = std::move(listener->fd);
  args.listen_port = port;
  args.accept_deadline = accept_deadline;
  args.control = control;
  args.target_host = ep.target_host;
  args.target_port = ep.target_port;
  args.timings = timings;
  if (auto started = start_tunnel_loop(std::move(args)); !started) return std::move(started).take_error();

  out.connect_profile.host = "127.0.0.1";
  out.connect_profile.port = port;
  out.handle = std::make_unique<TunnelHandle>(fingerprint, port, std::move(control));
  return out;
}

}  // namespace tabulo
