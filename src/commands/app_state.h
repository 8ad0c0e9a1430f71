#pragma once
// The one application state that the commands share: the profile file, the configuration folder, the
// picked-path gate and the session map. Built once at setup (app/startup.h) and never replaced; only the gate
// and the map change, under their locks.

#include <filesystem>

#include "db/session_map.h"
#include "files/file_gate.h"

namespace tabulo {

struct AppState {
  std::filesystem::path connections_file;
  std::filesystem::path config_dir;
  FileGate picked_paths;
  SessionMap sessions;
};

}  // namespace tabulo
