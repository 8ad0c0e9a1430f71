#pragma once
// Which local user opened a loopback TCP connection to one of our listeners.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tabulo {

// The owner (uid) of the client socket of a connection from `peer` to 127.0.0.1:`listen_port`, looked up in the
// kernel's socket tables (`tcp_table` and `tcp6_table` default to /proc/net/tcp and /proc/net/tcp6); none when
// no such socket is listed.
std::optional<unsigned> loopback_peer_uid(const sockaddr_in& peer, std::uint16_t listen_port,
                                          const std::string& tcp_table = "/proc/net/tcp",
                                          const std::string& tcp6_table = "/proc/net/tcp6");

}  // namespace tabulo
