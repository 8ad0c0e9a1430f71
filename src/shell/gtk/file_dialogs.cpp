/*
 * Turns a file dialog request into a configured native chooser, and reads an accepted choice back
 * as a local path. The request's mode selects the action and button, and its extensions become one
 * filter built from case-insensitive glob patterns. The caller owns the new chooser, connects its
 * response signal and shows it; the path is read after the user accepts. Nothing is kept between
 * calls.
 */
#include "shell/gtk/file_dialogs.h"

#include "shell/gtk/gobject_ptr.h"

namespace tabulo {

// Only ASCII letters get a two-case set; digits and other bytes pass through, so "db3" gives
// "*.[dD][bB]3". A glob character is bracketed to lose its meaning: "a*" gives "*.[aA][*]".
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      // For 'Q', l is 'Q' - 'A' + 'a' = 'q' and u stays 'Q', which adds "[qQ]".
      const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
      const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
      pattern += '[';
      pattern += l;
      pattern += u;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      // Taken literally.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkFileChooserNative* new_file_dialog(const FileDialogRequest& request, GtkWindow* parent) {
  // Opening a file is the default for a mode that is neither Save nor Folder.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (request.mode == FileDialogRequest::Mode::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (request.mode == FileDialogRequest::Mode::Folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.mode == FileDialogRequest::Mode::Save) {
    // GTK itself asks before an existing file is accepted, so the caller gets the path after that
    // question.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // GTK offers a name to type over only in the save dialog; the open dialogs have no such field.
    if (request.default_name) gtk_file_chooser_set_current_name(chooser, request.default_name->c_str());
  }
  if (!request.extensions.empty()) {
    // The new filter's reference is floating and the chooser takes it over, so it is not released
    // here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.value_or("Files").c_str());
    // A file is shown when it matches at least one of the patterns.
    for (const auto& ext : request.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  return dialog;
}

// Call after an accepted response; both a missing location and one without a local path come back
// as errors.
Result<std::string> chosen_local_path(GtkFileChooser* chooser) {
  auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(chooser));
  if (!file) return fail("the dialog returned no location");
  GText path(g_file_get_path(file.get()));
  GText uri(g_file_get_uri(file.get()));
  // GIO returns a null path for a location with no local form; the URI is fetched just to name it
  // in the message.
  if (path == nullptr) return fail("the chosen location " + std::string(uri ? uri.get() : "") + " is not a local file");
  return std::string(path.get());
}

}  // namespace tabulo
