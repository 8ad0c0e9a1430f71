#pragma once
// The one application state: the profile file, the configuration folder, the picked-path gate and the
// session map. Built once at setup and never replaced; only the gate and the map change, under their locks.

#include <filesystem>
#include <memory>

#include "db/session_map.h"
#include "files/file_gate.h"
#include "util/result.h"

namespace tabulo {

inline constexpr const char* kAppIdentifier = "dev.tabulo.app";
inline constexpr const char* kLegacyIdentifiers[] = {"dev.vok.app", "dev.tessel.app"};
inline constexpr const char* kConnectionsFileName = "connections.json";
inline constexpr const char* kChatGptFileName = "chatgpt.json";

struct AppState {
  std::filesystem::path connections_file;
  std::filesystem::path config_dir;
  FileGate picked_paths;
  SessionMap sessions;
};

// The per-user configuration folder: $XDG_CONFIG_HOME (when set and absolute, else ~/.config) joined with
// the application identifier.
Result<std::filesystem::path> resolve_config_dir();

// Creates the folder, copies the two files of earlier installations into it where they are missing, and
// builds the state. Every failure on the way is ignored: the readers of the files deal with missing files.
std::shared_ptr<AppState> setup_app(const std::filesystem::path& config_dir);

}  // namespace tabulo
