/*
 * Finds a command's session by id in the application state's session map.
 */
#include "commands/with_session.h"

#include "commands/app_state.h"

namespace tabulo {

Result<std::shared_ptr<Session>> command_session(CommandContext& ctx, const std::string& id) {
  return get_session(ctx.state().sessions, id);
}

}  // namespace tabulo
