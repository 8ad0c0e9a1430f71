#pragma once
#include "app/app.h"

namespace tabulo {

// The setup step: resolves the configuration folder, prepares it (legacy files) and registers the state.
// Fails only when the folder cannot be resolved; the caller ends the process with "no config dir: …".
Status setup_step(App& app);

// Writes a fatal start-up message to the standard error stream and ends the process.
[[noreturn]] void fatal(const std::string& message);

// The process entry: runs the application until its last window has closed.
int run();

}  // namespace tabulo
