#pragma once

namespace tabulo {

class Dispatcher;

// show_welcome and set_close_guard.
void register_window_commands(Dispatcher& d);

}  // namespace tabulo
