#pragma once
// The product's name and version: the connection window's title and the About dialog.

namespace tabulo {

inline constexpr const char* kProductName = "Tabulo";
// The build sets the version from the project's (CMakeLists.txt), which the installed package carries too.
inline constexpr const char* kVersion = TABULO_VERSION;

}  // namespace tabulo
