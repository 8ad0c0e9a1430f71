#pragma once
// Start-up: the configuration folder and the state built in it, the hand-over of the application's parts to
// its shell, and the process entry of the desktop application.

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "util/result.h"

namespace tabulo {

inline constexpr const char* kConnectionsFileName = "connections.json";
inline constexpr const char* kChatGptFileName = "chatgpt.json";

// The per-user configuration folder: $XDG_CONFIG_HOME (when set and absolute, else ~/.config) joined with
// the application identifier.
Result<std::filesystem::path> resolve_config_dir();

// Creates the folder, copies the two files of earlier installations into it where they are missing, and
// builds the state. Every failure on the way is ignored: the readers of the files deal with missing files.
std::shared_ptr<AppState> setup_app(const std::filesystem::path& config_dir);

// Hands the application's parts to its shell, in start-up order: the menu, the menu-event handler, the
// window-event handler and the command handler over every registered command body. The setup step runs
// separately, when the shell starts.
void assemble_app(App& app);

// The setup step: resolves the configuration folder, prepares it (legacy files) and registers the state.
// Fails only when the folder cannot be resolved; the caller ends the process with "no config dir: …".
Status setup_step(App& app);

// Writes a fatal start-up message to the standard error stream and ends the process.
[[noreturn]] void fatal(const std::string& message);

// The process entry of the desktop application: runs it on the windowed shell until its last window has
// closed (app/run.cpp, linked only into the application).
int run();

}  // namespace tabulo
