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
}

}  // namespace tabulo
