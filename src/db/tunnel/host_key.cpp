#include "db/tunnel/host_key.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace tabulo {

std::string fingerprint_from_digest(const unsigned char* digest, std::size_t len) {
  std::vector<unsigned char> b64(4 * ((len + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(b64.data(), digest, static_cast<int>(len));
  std::string text(reinterpret_cast<const char*>(b64.data()), n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

std::string fingerprint_of_key_blob(const unsigned char* blob, std::size_t len) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(blob, len, digest);
  return fingerprint_from_digest(digest, sizeof digest);
}

bool verify_ssh_host_key(const std::optional<std::string>& expected, const std::string& fingerprint) {
  return !expected || expected->empty() || *expected == fingerprint;
}

std::string host_key_changed_message(const std::string& ssh_host, const std::string& pinned,
                                     const std::string& presented) {
  return "SSH host key for " + ssh_host + " changed!\nExpected " + pinned + "\nGot      " + presented +
         "\nIf this is expected, clear the saved host key in the connection settings.";
}

}  // namespace tabulo
