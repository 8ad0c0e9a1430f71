/*
 * Finds the per-user configuration folder, then prepares it and builds the application state from
 * it. Setup ignores file system errors, while a folder that cannot be determined is returned as a
 * failure.
 */
#include "app/app_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tabulo {
namespace fs = std::filesystem;

Result<fs::path> resolve_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset.
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;

  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  // A relative HOME ends here; the account entry is consulted only when HOME is unset or empty.
  if (home.empty() || !fs::path(home).is_absolute()) {
    return fail("neither XDG_CONFIG_HOME nor a home folder is available");
  }
  return fs::path(home) / ".config" / kAppIdentifier;
}

namespace {

void copy_legacy_files(const fs::path& config_dir) {
  const fs::path parent = config_dir.parent_path();
  // The first identifier that has a file wins, since later ones find the target present. This is
  // decided per file, so the two may come from different folders.
  for (const char* legacy : kLegacyIdentifiers) {
    for (const char* name : {kConnectionsFileName, kChatGptFileName}) {
      std::error_code ec;
      const fs::path from = parent / legacy / name;
      if (!fs::is_regular_file(from, ec)) continue;
      const fs::path to = config_dir / name;
      // Copy only when the target's metadata cannot be read: an existing file is never overwritten.
      (void)fs::status(to, ec);
      if (!ec) continue;
      fs::copy_file(from, to, fs::copy_options::none, ec);
    }
  }
}

}  // namespace

std::shared_ptr<AppState> setup_app(const fs::path& config_dir) {
  std::error_code ec;
  if (config_dir.has_parent_path() && config_dir.parent_path() != config_dir) {
    // Must precede the copying, because copy_file does not create the target's folder.
    fs::create_directories(config_dir, ec);
    copy_legacy_files(config_dir);
  }
  fs::create_directories(config_dir, ec);

  auto state = std::make_shared<AppState>();
  state->connections_file = config_dir / kConnectionsFileName;
  state->config_dir = config_dir;
  return state;
}

}  // namespace tabulo
