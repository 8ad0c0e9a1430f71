#pragma once
// Name resolution and TCP connect under one deadline.

#include <chrono>
#include <cstdint>
#include <string>

#include "util/unique_fd.h"

namespace tabulo {

struct TcpConnectOutcome {
  UniqueFd fd;             // connected, non-blocking; invalid on failure
  bool timed_out = false;  // the deadline passed first
  std::string error;       // the resolver's or the system's text otherwise
};

// Resolves `host` and tries each address in turn; the first that accepts the connection is used.
TcpConnectOutcome tcp_connect(const std::string& host, std::uint16_t port,
                              std::chrono::steady_clock::time_point deadline);

// Milliseconds until `deadline` for poll(), rounded up, at least 0.
int poll_timeout_until(std::chrono::steady_clock::time_point deadline);

}  // namespace tabulo
