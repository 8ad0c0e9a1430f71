#include "app/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "shell/headless_shell.h"

namespace tabulo {

Status setup_step(App& app) {
  auto dir = resolve_config_dir();
  if (!dir.ok()) return fail(dir.error());
  app.manage(setup_app(dir.value()));
  return {};
}

void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

int run() {
  // Until the windowed shell exists the application runs on the headless shell: the state is set up and
  // commands are served, but no window is shown.
  HeadlessShell shell;
  App app(shell);
  register_commands(app);
  if (auto st = setup_step(app); !st.ok()) fatal("no config dir: " + st.error());
  shell.run();
  return 0;
}

}  // namespace tabulo
