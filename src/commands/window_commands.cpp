// The command adapters of the window model.

#include "commands/window_commands.h"

#include "commands/dispatcher.h"
#include "windows/windows.h"

namespace tabulo {

// Both handlers only forward to the window model through the context and return Null
// unconditionally, so neither body reports an error.
void register_window_commands(Dispatcher& d) {
  d.add("show_welcome", {}, "null", kUsesApp | kSynchronous, [](CommandContext& ctx) -> Result<Null> {
    ctx.windows().show_welcome();
    return Null{};
  });
  // The listed parameters pair by position with the lambda's arguments after ctx.
  d.add("set_close_guard", {{"sessionId", kText}, {"guarded", kBool}}, "null", kUsesApp | kSynchronous,
        [](CommandContext& ctx, std::string session_id, bool guarded) -> Result<Null> {
          ctx.windows().set_close_guard(session_id, guarded);
          return Null{};
        });
}

}  // namespace tabulo
