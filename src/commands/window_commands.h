#pragma once

namespace tabulo {

class App;

// show_welcome.
void register_window_commands(App& app);

}  // namespace tabulo
