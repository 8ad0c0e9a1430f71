#pragma once
// SSH tunnels for profiles with enabled SSH settings. `open_tunnel` connects to the SSH server, checks its host
// key against the pinned fingerprint, authenticates with a key file or a password, and opens a listener on
// 127.0.0.1 whose connections are carried to the database server over "direct-tcpip" channels. One thread owns
// each SSH connection: it serves the listener, every forwarded connection and the keep-alive.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "profiles/connection_config.h"
#include "util/result.h"

namespace tabulo {

struct TunnelControl;  // shared between a handle and its tunnel's thread

// What the holder of an open tunnel keeps. Destroying it (releasing) stops the accept task and closes the
// listener at once; connections already accepted keep being forwarded until they end. Never blocks.
class TunnelHandle {
 public:
  TunnelHandle(std::string host_key_fingerprint, std::uint16_t local_port, std::shared_ptr<TunnelControl> control);
  TunnelHandle(const TunnelHandle&) = delete;
  TunnelHandle& operator=(const TunnelHandle&) = delete;
  ~TunnelHandle();

  // The "SHA256:…" fingerprint of the host key the server presented; empty when none was recorded.
  const std::string& host_key_fingerprint() const { return host_key_fingerprint_; }
  std::uint16_t local_port() const { return local_port_; }

 private:
  std::string host_key_fingerprint_;
  std::uint16_t local_port_ = 0;
  std::shared_ptr<TunnelControl> control_;
};

struct OpenedTunnel {
  ConnectionConfig connect_profile;      // copy of the profile; host "127.0.0.1" + listener port when tunnelled
  std::unique_ptr<TunnelHandle> handle;  // null when the profile has no enabled ssh settings
};

// The time limits of a tunnel. Tests shorten them; everything else uses the defaults.
struct TunnelTimings {
  std::chrono::milliseconds connect_limit{10'000};       // resolve, TCP connect, banner, key exchange
  std::chrono::milliseconds keepalive_interval{30'000};  // idle time before a keep-alive request
  int keepalive_max = 3;                                 // unanswered requests before giving up
  std::chrono::milliseconds accept_window{60'000};       // how long the listener takes connections
};

// Blocking (call from a worker thread). Never fails for a profile without enabled ssh settings.
Result<OpenedTunnel> open_tunnel(const ConnectionConfig& profile);
Result<OpenedTunnel> open_tunnel(const ConnectionConfig& profile, const TunnelTimings& timings);

}  // namespace tabulo
