// The desktop application's start-up on the GTK shell.

#include "app/app_context.h"
#include "app/startup.h"
#include "shell/gtk/gtk_shell.h"

namespace tabulo {

int run() {
  // The shell carries the file dialogs and the clipboard itself.
  GtkShell shell;
  App app(shell);
  assemble_app(app);
  const Status status = shell.run(app_context(), [&app] {
    if (auto st = setup_step(app); !st.ok()) fatal("no config dir: " + st.error());
  });
  if (!status.ok()) fatal("error while running Tabulo: " + status.error());
  return 0;
}

}  // namespace tabulo
