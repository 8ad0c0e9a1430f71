#include "commands/commands.h"

#include "commands/ai_commands.h"
#include "commands/chatgpt_commands.h"
#include "commands/files_commands.h"
#include "commands/profile_commands.h"
#include "commands/query_commands.h"
#include "commands/session_commands.h"
#include "commands/transfer_commands.h"
#include "commands/window_commands.h"

namespace tabulo {

// Each subsystem's commands live in src/commands/<subsystem>_commands.cpp and are registered here; a name
// that no subsystem registered is answered "Command {name} not found".
void register_commands(Dispatcher& d) {
  register_window_commands(d);
  register_profile_commands(d);
  register_session_commands(d);
  register_query_commands(d);
  register_files_commands(d);
  register_chatgpt_commands(d);
  register_ai_commands(d);
  register_transfer_commands(d);
}

}  // namespace tabulo
