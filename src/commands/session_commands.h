#pragma once

namespace tabulo {

class Dispatcher;

// test_connection, connect, reconnect, disconnect, session_info and open_workspace.
void register_session_commands(Dispatcher& d);

}  // namespace tabulo
