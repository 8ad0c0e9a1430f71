#pragma once
// Host-key pinning: the fingerprint text of a server's host key and the pin check.

#include <cstddef>
#include <optional>
#include <string>

namespace tabulo {

// "SHA256:" and the 32-byte SHA-256 digest of the key's wire encoding in standard Base64 without padding
// (50 characters in all), the form `ssh-keygen -l -E sha256` prints.
std::string fingerprint_from_digest(const unsigned char* digest, std::size_t len);
std::string fingerprint_of_key_blob(const unsigned char* blob, std::size_t len);

// Accepts when nothing is pinned (absent or empty) or the pin equals the fingerprint byte for byte.
bool verify_ssh_host_key(const std::optional<std::string>& expected, const std::string& fingerprint);

// The four-line refusal shown when the presented key differs from the pinned one.
std::string host_key_changed_message(const std::string& ssh_host, const std::string& pinned,
                                     const std::string& presented);

}  // namespace tabulo
