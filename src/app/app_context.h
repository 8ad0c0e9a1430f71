#pragma once
// The application context fixed at build time: identity, the connection window, the content security
// policy and the embedded page. The shell receives it once at start-up.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "shell/page_assets.h"
#include "shell/shell.h"

namespace tabulo {

inline constexpr const char* kProductName = "Tabulo";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kMainLabel = "main";
inline constexpr std::string_view kWorkspacePrefix = "ws-";

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSpec main_window;
  // The policy sent with every embedded page file.
  std::string content_security_policy;
  std::span<const PageAsset> assets;
};

// Window "main": the page "index.html", 720 x 480, centred, neither resizable nor maximisable.
WindowSpec main_window_spec();
// A workspace window "ws-<session id>": 1360 x 840, at least 900 x 560.
WindowSpec workspace_window_spec(const std::string& session_id, const std::string& title);

// The policy of the embedded page. `script_digests` are source expressions ('sha256-…') added to
// script-src; style-src is never extended.
std::string content_security_policy(std::span<const std::string> script_digests);

// The context of this build, with the embedded page and its bundle digest.
AppContext app_context();

}  // namespace tabulo
