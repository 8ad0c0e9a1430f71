/*
 * Words error numbers through the standard generic category, optionally with the number appended.
 */
#include "util/os_error.h"

#include <system_error>

namespace tabulo {

std::string os_error(int err) { return std::generic_category().message(err); }

std::string os_error_with_code(int err) { return os_error(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace tabulo
