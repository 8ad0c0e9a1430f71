#pragma once

namespace tabulo {

class App;

// test_connection, connect, reconnect, disconnect, session_info and open_workspace.
void register_session_commands(App& app);

}  // namespace tabulo
