#pragma once
#include <cstdint>
#include <optional>

namespace tabulo {

// Payload bytes the kernel has received on a TCP socket so far; none when the kernel does not say.
std::optional<std::uint64_t> tcp_bytes_received(int fd);

}  // namespace tabulo
