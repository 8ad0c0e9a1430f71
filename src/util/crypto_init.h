#pragma once

namespace tabulo {

// Initialises OpenSSL without its exit-time clean-up. Worker threads (SSH tunnels above all) may still be
// inside OpenSSL while the process exits; with the library's global state torn down under them they would
// crash the exit. The operating system reclaims everything anyway. Must run before any other OpenSSL call:
// it runs from a static initialiser of its own file and is also called by the code that uses OpenSSL first.
void init_crypto_without_exit_cleanup();

}  // namespace tabulo
