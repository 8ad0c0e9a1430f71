// The command adapters of database sessions: open, reopen, release and describe a session, and open its
// workspace window.

#include "commands/session_commands.h"

#include "commands/dispatcher.h"
#include "commands/with_session.h"
#include "db/connect.h"
#include "windows/windows.h"

namespace tabulo {
namespace {

// Unwraps the secret for the connection functions and keeps "nothing typed" distinct as nullopt.
// The explicit optional is needed because a string and nullopt have no common type in a
// conditional expression.
std::optional<std::string> typed_password(std::optional<SecretText> password) {
  return password ? std::optional<std::string>(std::move(password->value)) : std::nullopt;
}

}  // namespace

void register_session_commands(Dispatcher& d) {
  d.add("test_connection", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "text", kUsesState,
        [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password) {
          // Does not get the session map, unlike connect, so a test adds no session that later
          // commands could find.
          return test_connection(ctx.state().connections_file, std::move(config), typed_password(std::move(password)));
        });
  d.add("connect", {{"config", "ConnectionConfig"}, {"password", kOptText}}, "SessionInfo", kUsesState,
        [](CommandContext& ctx, ConnectionConfig config, std::optional<SecretText> password) {
          AppState& state = ctx.state();
          return connect_session(state.sessions, state.connections_file, std::move(config),
                                 typed_password(std::move(password)));
        });
  // Takes only the id: the page sends neither the config nor the password again.
  d.add("reconnect", {{"sessionId", kText}}, "SessionInfo", kUsesState, [](CommandContext& ctx, std::string id) {
    AppState& state = ctx.state();
    return reconnect_session(state.sessions, state.connections_file, id);
  });
  d.add("disconnect", {{"sessionId", kText}}, "null", kUsesState,
        [](CommandContext& ctx, std::string id) -> Result<Null> {
          // The removed session is released outside the map's lock; it closes when no running command holds it.
          std::shared_ptr<Session> removed = ctx.state().sessions.remove(id);
          // The removed pointer is not checked, so an id that yields no session still counts as
          // success.
          return Null{};
        });
  d.add("session_info", {{"sessionId", kText}}, "SessionInfo", kUsesState,
        [](CommandContext& ctx, std::string id) -> Result<SessionInfo> {
          return with_session(ctx, id, [](Session& s) -> Result<SessionInfo> { return describe_session(s); });
        });
  d.add("open_workspace", {{"sessionId", kText}, {"title", kText}}, "null", kUsesApp,
        [](CommandContext& ctx, std::string id, std::string title) -> Result<Null> {
          const WindowSpec spec = workspace_window_spec(id, title);
          Shell& shell = ctx.shell();
          // The body runs on a worker thread, but windows are created on the main one. The call
          // waits for the status, which keeps the captured references valid.
          Status created = shell.call_on_main([&] { return shell.create_window(spec); });
          if (!created.ok()) return std::move(created).take_error();
          // Hidden only after the workspace exists, so a failed creation does not leave the user
          // without a window.
          shell.call_on_main([&] { return shell.hide_window(kMainLabel); });
          return Null{};
        });
}

}  // namespace tabulo
