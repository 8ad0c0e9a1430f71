#pragma once
#include "app/app.h"

namespace tabulo {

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
// closed. Defined by the GTK backend.
int run();

}  // namespace tabulo
