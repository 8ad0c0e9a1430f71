#pragma once

namespace tabulo {

class App;

// show_welcome and set_close_guard.
void register_window_commands(App& app);

}  // namespace tabulo
