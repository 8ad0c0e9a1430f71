#pragma once
// Identifier quoting for the SQL that the core writes itself.

#include <string>
#include <string_view>

#include "profiles/connection_config.h"

namespace tabulo {

// The identifier between the driver's quote characters with every quote character in it doubled: backquotes
// for MySQL, double quotes for PostgreSQL. Nothing else is changed (no case folding, no other escaping).
std::string quote_ident(Driver driver, std::string_view ident);

}  // namespace tabulo
