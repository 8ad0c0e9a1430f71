#pragma once
// The trusted root certificates that "verify-full" connections check the server's chain against: the
// system's bundle.

#include <string>

namespace tabulo {

inline constexpr const char* kSystemRootsFile = "/etc/ssl/certs/ca-certificates.crt";

std::string trusted_roots_file();

// Lets a test trust its own certificate authority instead; the application never calls it.
void set_trusted_roots_file_for_tests(std::string path);

}  // namespace tabulo
