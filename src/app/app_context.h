#pragma once
// The application's identity and the context of this build that the windowed shell receives at start-up.

#include <span>
#include <string>

#include "shell/app_context.h"

namespace tabulo {

inline constexpr const char* kAppIdentifier = "dev.tabulo.app";
inline constexpr const char* kLegacyIdentifiers[] = {"dev.vok.app", "dev.tessel.app"};

// The policy of the embedded page. `script_digests` are source expressions ('sha256-…') added to
// script-src; style-src is never extended.
std::string content_security_policy(std::span<const std::string> script_digests);

// The context of this build, with the embedded page and its bundle digest.
AppContext app_context();

}  // namespace tabulo
