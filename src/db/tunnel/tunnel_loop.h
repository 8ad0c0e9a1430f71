#pragma once
// The thread of one tunnel: it takes at most two connections on the listener within the accept window,
// forwards each over a "direct-tcpip" channel of its own, and keeps the SSH connection alive. It ends, and
// closes the SSH connection, once the listener is closed and every forwarded connection has ended.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "db/tunnel/ssh_connection.h"
#include "db/tunnel/ssh_tunnel.h"
#include "db/tunnel/tunnel_control.h"
#include "util/unique_fd.h"

namespace tabulo {

struct TunnelLoopArgs {
  SshConnection connection;
  UniqueFd listener;
  std::uint16_t listen_port = 0;
  std::chrono::steady_clock::time_point accept_deadline;
  std::shared_ptr<TunnelControl> control;
  std::string target_host;
  std::uint16_t target_port = 0;
  TunnelTimings timings;
};

// Starts the tunnel's thread; it owns everything in `args` from now on. Fails with the system's text when
// no thread can be started.
Result<void> start_tunnel_loop(TunnelLoopArgs args);

}  // namespace tabulo
