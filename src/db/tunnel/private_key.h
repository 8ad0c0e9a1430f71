#pragma once
// Reading a private-key file (OpenSSH or PEM form, plain or protected by a passphrase).

#include <optional>
#include <string>

#include "util/result.h"

struct ssh_key_struct;

namespace tabulo {

// Owns a libssh key.
class PrivateKey {
 public:
  explicit PrivateKey(ssh_key_struct* key) : key_(key) {}
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();
  ssh_key_struct* get() const { return key_; }

 private:
  ssh_key_struct* key_ = nullptr;
};

// The key, or the reader's error text (without the path). Never asks anyone for a passphrase.
Result<PrivateKey> read_private_key(const std::string& path, const std::optional<std::string>& passphrase);

// Whether key text is protected by a passphrase (PEM with an ENCRYPTED header, or an OpenSSH key whose
// cipher is not "none").
bool private_key_is_encrypted(const std::string& text);

}  // namespace tabulo
