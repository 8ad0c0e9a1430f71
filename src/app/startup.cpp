#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/menu.h"
#include "app/windows.h"
#include "files/tool_run.h"

namespace tabulo {

void assemble_app(App& app) {
  Shell& shell = app.shell();
  shell.set_menu(build_app_menu(), [&app](const std::string& id) { route_menu_event(app, id); });
  shell.set_window_event_handler([&app](WindowEvent& event) { on_window_event(app, event); });
  register_commands(app);
  shell.set_command_handler([&app](std::string name, Json args, Responder respond) {
    app.dispatcher().invoke(name, std::move(args), std::move(respond));
  });
}

Status setup_step(App& app) {
  auto dir = resolve_config_dir();
  if (!dir.ok()) return fail(dir.error());
  app.manage(setup_app(dir.value()));
  // Password files that a crashed or killed backup left behind; files of live runs are locked and stay.
  sweep_stale_temp_files();
  return {};
}

void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace tabulo
