#include "util/crypto_init.h"

#include <openssl/crypto.h>

#include <mutex>

namespace tabulo {

void init_crypto_without_exit_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

namespace {
// Runs before main in every program that links this file.
const bool kInitialised = (init_crypto_without_exit_cleanup(), true);
}  // namespace

}  // namespace tabulo
