/*
 * Connects the shell's menu, window and command callbacks to the App, then prepares the
 * configuration folder and registers the state built on it. assemble_app comes first; setup_step
 * follows once the shell is running. The callbacks keep references to the App and its shell, so
 * both must outlive the shell's run.
 */
#include "app/startup.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/app_context.h"
#include "commands/commands.h"
#include "files/tool_run.h"
#include "windows/menu.h"

namespace tabulo {
namespace fs = std::filesystem;

Result<fs::path> resolve_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;

  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    // The password database is asked only when HOME is unset or empty; a relative HOME is kept and
    // then refused below.
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty() || !fs::path(home).is_absolute()) {
    return fail("neither XDG_CONFIG_HOME nor a home folder is available");
  }
  return fs::path(home) / ".config" / kAppIdentifier;
}

namespace {

void copy_legacy_files(const fs::path& config_dir) {
  const fs::path parent = config_dir.parent_path();
  // The order of the identifiers decides: once one of them has supplied a file, later ones find
  // the target present and are skipped.
  for (const char* legacy : kLegacyIdentifiers) {
    for (const char* name : {kConnectionsFileName, kChatGptFileName}) {
      std::error_code ec;
      const fs::path from = parent / legacy / name;
      if (!fs::is_regular_file(from, ec)) continue;
      const fs::path to = config_dir / name;
      // Copy only when the target's metadata cannot be read: an existing file is never overwritten.
      (void)fs::status(to, ec);
      if (!ec) continue;
      // Without an overwrite option an existing target is an error, so a file created since the
      // check above is kept.
      fs::copy_file(from, to, fs::copy_options::none, ec);
    }
  }
}

}  // namespace

std::shared_ptr<AppState> setup_app(const fs::path& config_dir) {
  std::error_code ec;
  // A bare name has no parent and the root is its own, so neither has sibling folders to copy
  // from.
  if (config_dir.has_parent_path() && config_dir.parent_path() != config_dir) {
    fs::create_directories(config_dir, ec);
    copy_legacy_files(config_dir);
  }
  fs::create_directories(config_dir, ec);

  auto state = std::make_shared<AppState>();
  state->connections_file = config_dir / kConnectionsFileName;
  state->config_dir = config_dir;
  return state;
}

void assemble_app(App& app) {
  Shell& shell = app.shell();
  shell.set_menu(build_app_menu(), [&shell](const std::string& id) { route_menu_event(shell, id); });
  shell.set_window_event_handler([&app](WindowEvent& event) { app.windows().on_window_event(event); });
  register_commands(app.dispatcher());
  shell.set_command_handler([&app](std::string name, Json args, Responder respond) {
    app.dispatcher().invoke(name, std::move(args), std::move(respond));
  });
}

Status setup_step(App& app) {
  auto dir = resolve_config_dir();
  if (!dir.ok()) return fail(dir.error());
  app.manage(setup_app(dir.value()));
  // Password files that a crashed or killed backup left behind; files of live runs are locked and stay.
  sweep_stale_temp_files();
  return {};
}

void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  // std::_Exit runs no destructors or exit handlers and need not flush streams, hence the explicit
  // flush.
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace tabulo
