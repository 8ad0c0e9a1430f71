// The command adapters of the window model.

#include "commands/window_commands.h"

#include "app/app.h"
#include "app/windows.h"

namespace tabulo {

void register_window_commands(App& app) {
  app.dispatcher().add("show_welcome", [](CommandContext& ctx) -> Result<Null> {
    show_welcome(ctx.app());
    return Null{};
  });
  app.dispatcher().add("set_close_guard", [](CommandContext& ctx, std::string session_id, bool guarded) -> Result<Null> {
    set_close_guard(ctx.app(), session_id, guarded);
    return Null{};
  });
}

}  // namespace tabulo
