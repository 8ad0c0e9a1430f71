#pragma once
#include <string>

namespace tabulo {

// A random (version 4) UUID in lowercase hyphenated text, from the OS's cryptographic generator.
std::string new_uuid_v4();

}  // namespace tabulo
