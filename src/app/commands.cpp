#include "app/app.h"
#include "app/windows.h"
#include "commands/chatgpt_commands.h"
#include "db/query/query_commands.h"
#include "db/session_commands.h"
#include "profiles/profile_commands.h"

namespace tabulo {

// Each subsystem adds its command bodies here as it is built; a listed command without a body is answered
// "Command {name} not found".
void register_commands(App& app) {
  register_window_commands(app);
  register_profile_commands(app);
  register_session_commands(app);
  register_query_commands(app);
  register_chatgpt_commands(app);
}

}  // namespace tabulo
