/*
 * Opens loopback listeners on free ports and relays TCP connections that a test can break on
 * demand. One thread accepts, connects to the target and starts a pump thread for each pair of
 * sockets. The mutex in the shared state orders the registering of a new pair against the cut, and
 * the descriptors stay open until the threads have been joined.
 */
#include "support/db_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace tabulo::test {
namespace {

// The port in the zeroed address is 0, so the kernel picks a free one; getsockname then reads it
// back for the caller. The caller owns the returned descriptor.
int listen_loopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

HangingListener::HangingListener() { fd_ = listen_loopback(port_); }
HangingListener::~HangingListener() {
  if (fd_ >= 0) close(fd_);
}

struct CuttableProxy::State {
  int listener = -1;
  std::uint16_t target = 0;
  std::mutex mutex;
  std::vector<int> fds;
  bool cut = false;
  std::thread accept_thread;
  std::vector<std::thread> pumps;
};

CuttableProxy::CuttableProxy(std::uint16_t target_port) : state_(new State) {
  state_->target = target_port;
  state_->listener = listen_loopback(port_);
  State* s = state_;
  s->accept_thread = std::thread([s] {
    while (true) {
      int client = accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(s->target);
      if (connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(client);
        close(upstream);
        continue;
      }
      std::lock_guard lock(s->mutex);
      // Checked under the lock that cut() takes: a pair connected while the cut ran is not in fds,
      // so nothing would shut it down and its pump could block the destructor's join.
      if (s->cut) {
        close(client);
        close(upstream);
        return;
      }
      s->fds.push_back(client);
      s->fds.push_back(upstream);
      s->pumps.emplace_back([client, upstream] {
        char buf[16384];
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        while (poll(p, 2, -1) > 0) {
          for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents, so a shut down socket reaches read, which returns 0 and
            // ends the pump.
            if (p[i].revents == 0) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0 || write(p[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) return;
          }
        }
      });
    }
  });
}

void CuttableProxy::cut() {
  std::lock_guard lock(state_->mutex);
  state_->cut = true;
  // Shutdown wakes threads blocked in poll or accept4 yet keeps the descriptor numbers reserved,
  // so no thread can touch a reused one.
  for (int fd : state_->fds) shutdown(fd, SHUT_RDWR);
  shutdown(state_->listener, SHUT_RDWR);
}

CuttableProxy::~CuttableProxy() {
  cut();
  // The accepting thread is joined first because it appends to pumps and fds; afterwards both
  // lists are stable.
  state_->accept_thread.join();
  for (auto& t : state_->pumps) t.join();
  for (int fd : state_->fds) close(fd);
  close(state_->listener);
  delete state_;
}

}  // namespace tabulo::test
