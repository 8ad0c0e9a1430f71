#include "app/app.h"
#include "commands/files_commands.h"
#include "commands/profile_commands.h"
#include "commands/query_commands.h"
#include "commands/session_commands.h"
#include "commands/window_commands.h"

namespace tabulo {

// Each subsystem's command adapters live in src/commands/<subsystem>_commands.cpp and are registered here; a
// listed command without a body is answered "Command {name} not found".
void register_commands(App& app) {
  register_window_commands(app);
  register_profile_commands(app);
  register_session_commands(app);
  register_query_commands(app);
  register_files_commands(app);
}

}  // namespace tabulo
