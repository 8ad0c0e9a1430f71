#pragma once
// The application context fixed at build time, handed to the windowed shell once at start-up: identity, the
// connection window, the content security policy and the embedded page (app/app_context.h builds it).

#include <span>
#include <string>

#include "shell/page_assets.h"
#include "shell/shell.h"

namespace tabulo {

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSpec main_window;
  // The policy sent with every embedded page file.
  std::string content_security_policy;
  std::span<const PageAsset> assets;
};

}  // namespace tabulo
