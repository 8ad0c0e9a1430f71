#pragma once
// The product's name and version: the connection window's title and the About dialog.

namespace tabulo {

inline constexpr const char* kProductName = "Tabulo";
inline constexpr const char* kVersion = "0.1.0";

}  // namespace tabulo
