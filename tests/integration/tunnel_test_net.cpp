/*
 * Loopback sockets for exercising a tunnel: client helpers that connect, send and receive,
 * counters of the process's open descriptors and threads, and three servers that run on background
 * threads. One server echoes, one greets and then stays silent, and one relays a single connection
 * and can be frozen. Each constructor binds its listener before starting its thread, so a client
 * can connect as soon as the object exists. Each destructor wakes its threads and joins them
 * before the object goes away.
 */
#include "tunnel_test_net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace tabulo::test {
namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
// `port`. On failure it returns -1 and leaves `port` as it was.
int listen_loopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int count_entries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace

// Returns a connected descriptor that the caller must close, or -1. The ten-second timeouts turn a
// stalled peer into a failed send or recv instead of a hang.
int connect_loopback(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer a false
// return rather than a SIGPIPE that would end the process.
bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Never reads past `want`, so later bytes stay in the socket for the next call. A result shorter
// than `want` means end of stream, an error or a timeout.
std::string recv_bytes(int fd, std::size_t want) {
  std::string out;
  char buf[65536];
  while (out.size() < want) {
    const ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// `ok` tells an orderly close from a reset or timeout; the bytes received so far come back either
// way.
std::string recv_to_eof(int fd, bool& ok) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      ok = true;
      return out;
    }
    if (n < 0) {
      ok = false;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

int count_fds() {
  return count_entries("/proc/self/fd") - 1;
}  // less the listing's own descriptor
int count_threads() {
  return count_entries("/proc/self/task");
}

EchoServer::EchoServer() {
  listener_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: shutdown wakes the blocked accept, and joining the acceptor first means no
// worker can be added afterwards. The lock is released before the workers are joined, since each
// needs it to finish.
EchoServer::~EchoServer() {
  stop_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : conns_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
}

void EchoServer::accept_loop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Held across the stop check and both insertions, so a new worker cannot remove its descriptor
    // before it is listed.
    std::lock_guard lock(mutex_);
    if (stop_) {
      close(fd);
      return;
    }
    conns_.push_back(fd);
    workers_.emplace_back([this, fd] {
      char buf[65536];
      for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!send_all(fd, std::string(buf, static_cast<std::size_t>(n)))) break;
      }
      shutdown(fd, SHUT_WR);
      // Erasing and closing under one lock keeps the destructor from shutting down a number the
      // kernel has already reused.
      std::lock_guard done(mutex_);
      std::erase(conns_, fd);
      close(fd);
    });
  }
}

SilentServer::SilentServer(std::string greeting) : greeting_(std::move(greeting)) {
  listener_ = listen_loopback(port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] {
    std::vector<int> held;  // answered with silence; closed when the client goes away
    for (;;) {
      // Rebuilt every round: index 0 is the listener, 1 the wake pipe, and held clients start at
      // 2.
      std::vector<pollfd> p = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (int fd : held) p.push_back({fd, POLLIN, 0});
      if (poll(p.data(), p.size(), -1) < 0 && errno != EINTR) break;
      if (p[1].revents != 0) break;
      for (std::size_t i = 2; i < p.size(); ++i) {
        if (p[i].revents == 0) continue;
        char buf[4096];
        if (recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
          close(p[i].fd);
          std::erase(held, p[i].fd);
        }
      }
      // Accepting comes after the held clients are handled, so a descriptor number just closed and
      // reused cannot match a stale entry in `p`.
      if (p[0].revents != 0) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!greeting_.empty()) send_all(fd, greeting_);
        held.push_back(fd);
      }
    }
    for (int fd : held) close(fd);
  });
}

SilentServer::~SilentServer() {
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  close(listener_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

FreezableRelay::FreezableRelay(std::uint16_t target_port) : target_port_(target_port) {
  listener_ = listen_loopback(port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { run(); });
}

FreezableRelay::~FreezableRelay() {
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  close(listener_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

// Serves one client, and the end of either side closes both.
void FreezableRelay::run() {
  pollfd first[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  if (poll(first, 2, -1) <= 0 || first[1].revents != 0) return;
  const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const int server = connect_loopback(target_port_);
  if (server < 0) {
    close(client);
    return;
  }
  char buf[65536];
  for (;;) {
    const bool frozen = frozen_;
    pollfd p[3] = {{wake_[0], POLLIN, 0},
                   {client, static_cast<short>(frozen ? 0 : POLLIN), 0},
                   {server, static_cast<short>(frozen ? 0 : POLLIN), 0}};
    // The 50 ms limit lets a change of `frozen_` take effect without any traffic.
    if (poll(p, 3, 50) < 0 && errno != EINTR) break;
    if (p[0].revents != 0) break;
    // Checked again because a freeze may have begun during the poll; unread bytes then wait in the
    // socket buffers until the thaw.
    if (frozen_) continue;
    if (p[1].revents != 0) {
      const ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      client_bytes_ += static_cast<std::uint64_t>(n);
      if (!send_all(server, std::string(buf, static_cast<std::size_t>(n)))) break;
    }
    if (p[2].revents != 0) {
      const ssize_t n = recv(server, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!send_all(client, std::string(buf, static_cast<std::size_t>(n)))) break;
    }
  }
  close(client);
  close(server);
}

}  // namespace tabulo::test
