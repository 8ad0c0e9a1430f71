#pragma once
// The operating system's text for an error number, the one place the core turns errno into words.

#include <string>

namespace tabulo {

// "No such file or directory".
std::string os_error(int err);
// "No such file or directory (os error 2)": the form the assistant reports for Anthropic's tool.
std::string os_error_with_code(int err);

}  // namespace tabulo
