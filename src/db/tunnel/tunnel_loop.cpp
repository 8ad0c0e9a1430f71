#include "db/tunnel/tunnel_loop.h"

#include <arpa/inet.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive: declared there, but a client call too
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "db/tunnel/peer_check.h"
#include "db/tunnel/tcp_connect.h"
#include "db/tunnel/tcp_stats.h"

namespace tabulo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 2;
constexpr std::size_t kBufferSize = 8192;

// One accepted connection and its channel. Each direction has one buffer; a buffer is refilled only once it
// has been written out completely, which is what limits reading when the other side is slow.
struct Forwarder {
  UniqueFd sock;
  std::string origin_host;
  std::uint16_t origin_port = 0;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  bool open = false;
  bool notified = false;  // the channel got data, an end of stream or a close since it was last read

  std::array<char, kBufferSize> to_sock{};
  std::size_t to_sock_begin = 0, to_sock_end = 0;
  std::array<char, kBufferSize> to_chan{};
  std::size_t to_chan_begin = 0, to_chan_end = 0;

  bool sock_eof = false;       // the local peer has finished sending
  bool chan_eof_sent = false;  // ... and the channel was told so
  bool chan_eof = false;       // the remote side has finished sending
  bool sock_shut = false;      // ... and the local peer was told so
  bool failed = false;         // a read or write error, or the channel could not be opened: ends both directions

  Forwarder() = default;
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  ~Forwarder() {
    if (channel != nullptr) {
      ssh_remove_channel_callbacks(channel, &callbacks);
      ssh_channel_free(channel);  // sends the close when the channel is still open
    }
  }

  bool finished() const { return failed || (sock_shut && chan_eof_sent); }
};

// The tunnel threads that are running. Their threads are detached, so at process exit they are told to stop
// and waited for: OpenSSL and libssh tear down their global state as the process exits, after this handler,
// and a tunnel thread still inside libssh then could crash the exit.
class RunningTunnels {
 public:
  static RunningTunnels& get() {
    static auto* tunnels = new RunningTunnels();  // never destroyed: threads may still reach it during exit
    return *tunnels;
  }

  bool enter(TunnelControl* control) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit([] { get().stop_all(); }); });
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    running_.push_back(control);
    return true;
  }

  void leave(TunnelControl* control) {
    std::lock_guard lock(mutex_);
    std::erase(running_, control);
    if (running_.empty()) idle_.notify_all();
  }

  bool stopping() const { return stopping_; }

 private:
  void stop_all() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    const std::uint64_t one = 1;
    for (TunnelControl* c : running_) {
      if (write(c->wake.get(), &one, sizeof one) < 0) {
        // Cannot fail for an eventfd that is read by its loop.
      }
    }
    idle_.wait_for(lock, std::chrono::seconds(3), [this] { return running_.empty(); });
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<TunnelControl*> running_;
  std::atomic<bool> stopping_{false};
};

int on_channel_data(ssh_session, ssh_channel, void*, uint32_t, int, void* userdata) {
  static_cast<Forwarder*>(userdata)->notified = true;
  return 0;  // leave the data in the channel's buffer; the forwarder reads it when it has room
}
void on_channel_event(ssh_session, ssh_channel, void* userdata) {
  static_cast<Forwarder*>(userdata)->notified = true;
}

class TunnelLoop {
 public:
  explicit TunnelLoop(TunnelLoopArgs args) : a_(std::move(args)) {}
  TunnelLoop(const TunnelLoop&) = delete;
  TunnelLoop& operator=(const TunnelLoop&) = delete;

  ~TunnelLoop() {
    close_listener();
    forwarders_.clear();  // channels go before their session
    if (event_ != nullptr) {
      if (a_.connection.get() != nullptr) ssh_event_remove_session(event_, a_.connection.get());
      ssh_event_free(event_);
    }
    a_.connection.reset();
  }

  void run() {
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, a_.connection.get()) != SSH_OK) return;
    last_rx_ = Clock::now();
    last_sent_ = last_rx_;
    rx_bytes_ = bytes_received();

    std::vector<pollfd> fds;
    for (;;) {
      const bool alive = connected() && !RunningTunnels::get().stopping();
      if (!alive) {
        close_listener();
        for (auto& f : forwarders_) f->failed = true;
      }
      if (released()) close_listener();
      if (listening() && Clock::now() >= a_.accept_deadline) close_listener();

      service_forwarders();
      if (!listening() && forwarders_.empty()) return;

      // Wait for the next thing to do.
      fds.clear();
      fds.push_back({a_.control->wake.get(), POLLIN, 0});
      fds.push_back({listening() ? a_.listener.get() : -1, POLLIN, 0});
      const int session_fd = a_.connection.fd();
      short session_events = POLLIN;
      if (a_.connection.write_pending()) session_events |= POLLOUT;
      fds.push_back({alive ? session_fd : -1, session_events, 0});
      for (auto& f : forwarders_) {
        short events = 0;
        if (f->open && !f->sock_eof && f->to_chan_begin == f->to_chan_end) events |= POLLIN;
        if (f->to_sock_begin != f->to_sock_end) events |= POLLOUT;
        if (events == 0) continue;
        fds.push_back({f->sock.get(), events, 0});
      }
      Clock::time_point wake_at = keepalive_due();
      if (listening()) wake_at = std::min(wake_at, a_.accept_deadline);
      const int rc = poll(fds.data(), fds.size(), poll_timeout_until(wake_at));
      if (rc < 0 && errno != EINTR) return;

      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        if (read(a_.control->wake.get(), &count, sizeof count) < 0) {
          // A spurious wake-up; the flag it carries is read under the mutex anyway.
        }
      }
      if (fds[1].revents != 0 && listening() && !released()) accept_connections();
      if (alive && fds[2].revents != 0) {
        if (fds[2].revents & POLLIN) note_answer();
        ssh_event_dopoll(event_, 0);
      }
      if (connected()) keepalive();
    }
  }

 private:
  bool listening() const { return a_.listener.valid(); }

  // libssh frees a session's channels when it disconnects, so a connection that is given up is only marked;
  // it is closed once every forwarder has released its channel.
  bool connected() const { return !given_up_ && a_.connection.alive(); }

  bool released() const {
    std::lock_guard lock(a_.control->mutex);
    return a_.control->released;
  }

  void close_listener() {
    if (!a_.listener.valid()) return;
    std::lock_guard lock(a_.control->mutex);
    a_.control->listener_fd = -1;
    a_.listener.reset();
  }

  void accept_connections() {
    while (listening() && accepted_ < kMaxConnections) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      UniqueFd sock(accept4(a_.listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!sock.valid()) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) close_listener();  // a failed accept ends the accept task
        return;
      }
      // The listener is reachable by every local user; only connections of our own user are forwarded, and a
      // refused one takes no slot.
      if (peer.sin_family != AF_INET || loopback_peer_uid(peer, a_.listen_port) != geteuid()) continue;
      ++accepted_;
      if (accepted_ == kMaxConnections) close_listener();
      start_forwarder(std::move(sock), peer);
    }
  }

  void start_forwarder(UniqueFd sock, const sockaddr_in& peer) {
    auto f = std::make_unique<Forwarder>();
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    f->origin_host = text;
    f->origin_port = ntohs(peer.sin_port);
    f->sock = std::move(sock);
    if (!connected()) return;  // the SSH connection is gone: the accepted connection is just closed
    f->channel = ssh_channel_new(a_.connection.get());
    if (f->channel == nullptr) return;
    ssh_callbacks_init(&f->callbacks);
    f->callbacks.userdata = f.get();
    f->callbacks.channel_data_function = on_channel_data;
    f->callbacks.channel_eof_function = on_channel_event;
    f->callbacks.channel_close_function = on_channel_event;
    ssh_set_channel_callbacks(f->channel, &f->callbacks);
    forwarders_.push_back(std::move(f));
  }

  // Moves data until nothing moves any more. Reading one channel may process packets of the others, so a
  // forwarder whose channel was notified meanwhile gets another turn.
  void service_forwarders() {
    for (;;) {
      bool moved = false;
      for (auto& f : forwarders_) {
        if (!f->finished() && step(*f)) moved = true;
      }
      forwarders_.remove_if([](const std::unique_ptr<Forwarder>& f) { return f->finished(); });
      const bool waiting = std::any_of(forwarders_.begin(), forwarders_.end(), [](const auto& f) {
        return f->notified && f->open && !f->chan_eof && f->to_sock_begin == f->to_sock_end;
      });
      if (!moved && !waiting) return;
    }
  }

  // One round of both directions of one forwarder; true when anything moved or changed.
  bool step(Forwarder& f) {
    bool moved = false;
    if (!f.open) {
      const int rc = ssh_channel_open_forward(f.channel, a_.target_host.c_str(), a_.target_port, f.origin_host.c_str(),
                                              f.origin_port);
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) {
        f.failed = true;
        return true;
      }
      f.open = true;
      moved = true;
    }

    // Channel to socket.
    for (;;) {
      if (f.to_sock_begin != f.to_sock_end) {
        const ssize_t n = send(f.sock.get(), f.to_sock.data() + f.to_sock_begin, f.to_sock_end - f.to_sock_begin,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          f.failed = true;
          return true;
        }
        moved = true;
        f.to_sock_begin += static_cast<std::size_t>(n);
        if (f.to_sock_begin != f.to_sock_end) break;
        f.to_sock_begin = f.to_sock_end = 0;
      }
      if (f.chan_eof) break;
      f.notified = false;
      const int n = ssh_channel_read_nonblocking(f.channel, f.to_sock.data(), f.to_sock.size(), 0);
      if (n > 0) {
        f.to_sock_end = static_cast<std::size_t>(n);
        moved = true;
        note_answer();
        continue;
      }
      if (n == SSH_EOF || ssh_channel_is_eof(f.channel) || ssh_channel_is_closed(f.channel)) {
        f.chan_eof = true;
        moved = true;
        break;
      }
      if (n < 0) {
        f.failed = true;
        return true;
      }
      break;  // nothing to read yet
    }
    if (f.chan_eof && f.to_sock_begin == f.to_sock_end && !f.sock_shut) {
      shutdown(f.sock.get(), SHUT_WR);
      f.sock_shut = true;
      moved = true;
    }

    // Socket to channel.
    for (;;) {
      if (f.to_chan_begin != f.to_chan_end) {
        if (ssh_channel_is_closed(f.channel)) {  // the remote side is gone: what is left cannot be delivered
          f.failed = true;
          return true;
        }
        const std::uint32_t window = ssh_channel_window_size(f.channel);
        if (window == 0 || a_.connection.write_pending()) break;  // wait for the window or the SSH socket
        const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(f.to_chan_end - f.to_chan_begin, window));
        const int n = ssh_channel_write(f.channel, f.to_chan.data() + f.to_chan_begin, len);
        if (n < 0) {
          f.failed = true;
          return true;
        }
        if (n == 0) break;
        moved = true;
        f.to_chan_begin += static_cast<std::size_t>(n);
        if (f.to_chan_begin != f.to_chan_end) continue;
        f.to_chan_begin = f.to_chan_end = 0;
      }
      if (f.sock_eof) break;
      const ssize_t n = recv(f.sock.get(), f.to_chan.data(), f.to_chan.size(), MSG_DONTWAIT);
      if (n > 0) {
        f.to_chan_end = static_cast<std::size_t>(n);
        moved = true;
        continue;
      }
      if (n == 0) {
        f.sock_eof = true;
        moved = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      f.failed = true;
      return true;
    }
    if (f.sock_eof && f.to_chan_begin == f.to_chan_end && !f.chan_eof_sent) {
      if (!ssh_channel_is_closed(f.channel) && ssh_channel_send_eof(f.channel) != SSH_OK) {
        f.failed = true;
        return true;
      }
      f.chan_eof_sent = true;
      moved = true;
    }
    return moved;
  }

  // Keep-alive: a request goes out after an interval without anything heard from the server; once the
  // maximum of requests has gone unanswered and the interval runs out again, the connection is given up.
  // Anything received from the server counts as an answer.
  Clock::time_point keepalive_due() const { return std::max(last_rx_, last_sent_) + a_.timings.keepalive_interval; }

  void note_answer() {
    last_rx_ = Clock::now();
    missed_ = 0;
  }

  std::uint64_t bytes_received() const {
    const int fd = a_.connection.fd();
    return fd >= 0 ? tcp_bytes_received(fd).value_or(0) : 0;
  }

  void keepalive() {
    const auto now = Clock::now();
    if (now < keepalive_due()) return;
    // Data may have been read by libssh without our poll seeing the socket readable.
    if (const std::uint64_t bytes = bytes_received(); bytes != rx_bytes_) {
      rx_bytes_ = bytes;
      note_answer();
      return;
    }
    if (missed_ >= a_.timings.keepalive_max) {
      given_up_ = true;  // the forwarders end and the connection closes
      return;
    }
    ssh_send_keepalive(a_.connection.get());
    ++missed_;
    last_sent_ = now;
  }

  TunnelLoopArgs a_;
  ssh_event event_ = nullptr;
  std::list<std::unique_ptr<Forwarder>> forwarders_;
  int accepted_ = 0;
  Clock::time_point last_rx_;
  Clock::time_point last_sent_;
  std::uint64_t rx_bytes_ = 0;
  int missed_ = 0;
  bool given_up_ = false;
};

}  // namespace

Result<void> start_tunnel_loop(TunnelLoopArgs args) {
  std::shared_ptr<TunnelControl> control = args.control;
  if (!RunningTunnels::get().enter(control.get())) return fail("the application is shutting down");
  auto loop = std::make_unique<TunnelLoop>(std::move(args));
  try {
    std::thread([loop = std::move(loop), control]() mutable {
      try {
        loop->run();
      } catch (...) {
        // Nothing to report to: the forwarded connections simply end.
      }
      loop.reset();
      RunningTunnels::get().leave(control.get());
    }).detach();
  } catch (const std::system_error& e) {
    RunningTunnels::get().leave(control.get());
    return fail(e.what());
  }
  return {};
}

}  // namespace tabulo
