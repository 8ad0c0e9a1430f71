// Opening a web address in the user's default browser, through GIO's handler for the URI scheme (never
// through a shell command line).

#include <gio/gio.h>

#include "shell/gtk/gtk_shell.h"

namespace tabulo {

Status GtkShell::open_uri(const std::string& uri) {
  return call_on_main([&uri]() -> Status {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "the browser could not be started";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  });
}

}  // namespace tabulo
