// Dialogs: the about dialog, and the native file chooser a worker waits for.

#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/shell_impl.h"

namespace tabulo {

using PickAnswer = std::promise<Result<std::optional<std::string>>>;

// The dialog is shown without a nested main loop, so this returns at once. The texts come from the
// about entry of the menu stored by set_menu. With a null window the dialog simply has no parent.
void GtkShell::Impl::show_about(Window* w) {
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), menu.about.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), menu.about.version.c_str());
  gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), menu.about.comments.c_str());
  if (w != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(w->window));
  // Each response, closing included, destroys the dialog, so no pointer to it is kept.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

namespace {

// Settles the promise a worker is blocked on: a path when accepted, an empty optional for every
// other response, or an error when the accepted location has no local path.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  auto it = self->file_dialogs.find(dialog);
  // A dialog that is no longer in the map has had its answer taken, and a promise may be set only
  // once.
  if (it == self->file_dialogs.end()) return;
  // Taken out of the open dialogs: the dialog goes when this call ends.
  const std::unique_ptr<GtkShell::Impl::FileDialog> open = std::move(it->second);
  self->file_dialogs.erase(it);
  if (response != GTK_RESPONSE_ACCEPT) {
    open->answer->set_value(std::optional<std::string>{});
    return;
  }
  auto path = chosen_local_path(GTK_FILE_CHOOSER(dialog));
  if (path.ok()) {
    open->answer->set_value(std::optional<std::string>(std::move(path).value()));
  } else {
    open->answer->set_value(std::move(path).take_error());
  }
}

}  // namespace

// Runs the chooser without blocking the main loop; on_file_dialog_response later delivers the
// answer.
void GtkShell::Impl::show_file_dialog(const FileDialogRequest& request, std::shared_ptr<PickAnswer> answer) {
  // After the loop has ended no response could arrive, so the request counts as cancelled.
  if (stopped) {
    answer->set_value(std::optional<std::string>{});
    return;
  }
  // Stays null when none of the windows has the focus, and the dialog then opens without a parent.
  GtkWindow* parent = nullptr;
  for (const auto& [label, w] : windows) {
    if (has_focus(*w)) parent = GTK_WINDOW(w->window);
  }
  auto dialog = GRef<GtkFileChooserNative>::adopt(new_file_dialog(request, parent));
  // Taken before the owner is moved into the map. The same pointer is the map key by which the
  // response handler finds its entry, and the map holds the reference that keeps the dialog alive.
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(dialog.get());
  g_signal_connect(native, "response", G_CALLBACK(&on_file_dialog_response), this);
  file_dialogs.emplace(native, std::make_unique<FileDialog>(std::move(dialog), std::move(answer)));
  gtk_native_dialog_show(native);
}

// The loop has ended: a dialog still open will never answer, so its worker is told "cancelled".
void GtkShell::Impl::cancel_file_dialogs() {
  auto open = std::move(file_dialogs);
  file_dialogs.clear();
  for (auto& [native, dialog] : open) dialog->answer->set_value(std::optional<std::string>{});
}

// Blocks the calling worker until the main thread sets the promise.
Result<std::optional<std::string>> GtkShell::pick_path(const FileDialogRequest& request) {
  // The response is delivered by the main loop, so waiting on its thread would deadlock.
  if (on_main_thread()) return fail("file dialogs cannot be waited for on the main thread");
  auto answer = std::make_shared<PickAnswer>();
  auto picked = answer->get_future();
  // The request can be captured by reference because this frame waits in get() while it is being
  // read. The promise is shared because std::function needs a copyable callable.
  post([this, request, answer] { impl_->show_file_dialog(request, answer); });
  return picked.get();
}

}  // namespace tabulo
