#pragma once
// The credential store on Linux: the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
// An entry is an item of the default collection with the attributes `service` and `account`.

#include "profiles/credentials.h"

namespace tabulo {

class LibsecretBackend : public SecretBackend {
 public:
  Status check(const std::string& service, const std::string& account) override;
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Status write(const std::string& service, const std::string& account, const std::string& secret) override;
  Status erase(const std::string& service, const std::string& account) override;
};

}  // namespace tabulo
