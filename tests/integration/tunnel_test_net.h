#pragma once
// Small loopback servers and socket helpers for the tunnel tests: an echo server (the tunnel's target), a
// server that never finishes the SSH handshake, and a relay in front of sshd that can stop relaying.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tabulo::test {

// A connected TCP socket to 127.0.0.1:port with 10 s receive and send time-outs; -1 when refused.
int connect_loopback(std::uint16_t port);
// Sends everything; false on error.
bool send_all(int fd, const std::string& data);
// Receives until `want` bytes, the end of stream or an error/time-out.
std::string recv_bytes(int fd, std::size_t want);
// Receives until the end of stream; `ok` is false when it ended with an error or time-out instead.
std::string recv_to_eof(int fd, bool& ok);
// Open descriptors and threads of this process.
int count_fds();
int count_threads();

// Echoes every byte back on each connection; shuts down its sending half at the end of the client's stream.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
  std::thread acceptor_;
};

// Accepts connections and optionally sends `greeting`, then says nothing more until destroyed.
class SilentServer {
 public:
  explicit SilentServer(std::string greeting = "");
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::string greeting_;
  std::thread thread_;
};

// Relays one connection to 127.0.0.1:target_port. `freeze()` stops relaying in both directions (the server
// then looks dead to the client); `client_bytes()` counts what the client sent.
class FreezableRelay {
 public:
  explicit FreezableRelay(std::uint16_t target_port);
  ~FreezableRelay();
  FreezableRelay(const FreezableRelay&) = delete;
  FreezableRelay& operator=(const FreezableRelay&) = delete;
  std::uint16_t port() const { return port_; }
  void freeze() { frozen_ = true; }
  std::uint64_t client_bytes() const { return client_bytes_; }

 private:
  void run();
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::uint16_t target_port_ = 0;
  std::atomic<bool> frozen_{false};
  std::atomic<std::uint64_t> client_bytes_{0};
  std::thread thread_;
};

}  // namespace tabulo::test
