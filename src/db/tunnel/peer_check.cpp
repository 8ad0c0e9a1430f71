#include "db/tunnel/peer_check.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tabulo {
namespace {

// The kernel prints an address as its 32-bit words in memory order, each as %08X, and the port in host order.
std::string endpoint_text(const unsigned char* addr, std::size_t len, std::uint16_t port) {
  std::string out;
  char word[9];
  for (std::size_t i = 0; i + 4 <= len; i += 4) {
    std::uint32_t w = 0;
    std::memcpy(&w, addr + i, 4);
    std::snprintf(word, sizeof word, "%08X", w);
    out += word;
  }
  char p[6];
  std::snprintf(p, sizeof p, "%04X", port);
  return out + ":" + p;
}

std::optional<unsigned> find_uid(const std::string& table, const std::string& local, const std::string& remote) {
  std::ifstream in(table);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, loc, rem, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> loc >> rem >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (loc == local && rem == remote) return uid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> loopback_peer_uid(const sockaddr_in& peer, std::uint16_t listen_port,
                                          const std::string& tcp_table, const std::string& tcp6_table) {
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  const std::uint16_t peer_port = ntohs(peer.sin_port);
  const auto* peer_addr = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
  const auto* listen_addr = reinterpret_cast<const unsigned char*>(&loopback);
  if (auto uid =
          find_uid(tcp_table, endpoint_text(peer_addr, 4, peer_port), endpoint_text(listen_addr, 4, listen_port))) {
    return uid;
  }
  // A client on an IPv6 socket reaches an IPv4 listener through v4-mapped addresses.
  auto mapped = [](const unsigned char* v4) {
    in6_addr a{};
    a.s6_addr[10] = 0xff;
    a.s6_addr[11] = 0xff;
    std::memcpy(&a.s6_addr[12], v4, 4);
    return a;
  };
  const in6_addr peer6 = mapped(peer_addr);
  const in6_addr listen6 = mapped(listen_addr);
  return find_uid(tcp6_table, endpoint_text(peer6.s6_addr, 16, peer_port),
                  endpoint_text(listen6.s6_addr, 16, listen_port));
}

}  // namespace tabulo
