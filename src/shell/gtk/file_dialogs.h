#pragma once
// The native file dialogs of the GTK shell: building the dialog for a request and reading its answer. Main thread.

#include <gtk/gtk.h>

#include <string>

#include "shell/shell.h"
#include "util/result.h"

namespace tabulo {

// A modal open-file, save-file or pick-folder dialog over `parent` (may be null). The default name is offered in
// the save dialog; one filter is added when the request has extensions, matching them in any letter case.
GtkFileChooserNative* new_file_dialog(const FileDialogRequest& request, GtkWindow* parent);

// The glob pattern that matches "*.<extension>" in any letter case ("sql" -> "*.[sS][qQ][lL]").
std::string extension_pattern(const std::string& extension);

// The local path of the location the user accepted; a location that is not a local file is an error.
Result<std::string> chosen_local_path(GtkFileChooser* chooser);

}  // namespace tabulo
