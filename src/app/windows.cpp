/*
 * Decides whether a close or quit request goes ahead and, when a workspace window is destroyed,
 * releases its session and may bring the connection window back. The App's set of guarded labels
 * links the parts: set_close_guard fills it, close and quit requests consult it, and destruction
 * clears the entry. A refused request is passed to the window's page as an event.
 */
#include "app/windows.h"

#include "app/app.h"
#include "app/app_context.h"

namespace tabulo {

// A label shorter than the prefix simply compares unequal, while the bare prefix counts as a
// workspace label with an empty session id.
bool is_workspace_label(std::string_view label) { return label.substr(0, kWorkspacePrefix.size()) == kWorkspacePrefix; }

std::string workspace_session_id(std::string_view label) {
  while (is_workspace_label(label)) label.remove_prefix(kWorkspacePrefix.size());
  return std::string(label);
}

bool page_operations_allowed(std::string_view label) { return label == kMainLabel || is_workspace_label(label); }

bool has_other_workspace_window(Shell& shell, std::string_view label) {
  for (const auto& l : shell.window_labels()) {
    // Leaving out `label` makes the answer independent of whether the shell still lists a window
    // that is being destroyed.
    if (is_workspace_label(l) && l != label) return true;
  }
  return false;
}

namespace {

void bring_back_main(Shell& shell) {
  if (!shell.has_window(kMainLabel)) return;
  shell.show_window(kMainLabel);
  shell.focus_window(kMainLabel);
}

// Refuses the close of a guarded window and hands the question to its page.
bool ask_guarded(App& app, const std::string& label) {
  if (app.close_guards().count(label) == 0) return false;
  app.shell().emit(label, kCloseRequestedEvent, Json(nullptr));
  return true;
}

}  // namespace

void on_window_event(App& app, WindowEvent& event) {
  Shell& shell = app.shell();
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      if (ask_guarded(app, event.label)) {
        event.prevent_close = true;
        return;
      }
      if (event.label == kMainLabel && has_other_workspace_window(shell, "")) {
        event.prevent_close = true;
        shell.hide_window(kMainLabel);
      }
      return;
    case WindowEventKind::QuitRequested:
      // With no guards the loop body does not run and the quit goes ahead.
      for (const auto& label : app.close_guards()) {
        shell.show_window(label);
        shell.focus_window(label);
        ask_guarded(app, label);
        event.prevent_close = true;
      }
      return;
    case WindowEventKind::Destroyed:
      // A guard left behind would refuse later quits on behalf of a window that is gone.
      app.close_guards().erase(event.label);
      if (!is_workspace_label(event.label)) return;
      // The task gets its own copy of the id, since the event may be gone when it runs.
      app.tasks().spawn([&app, id = workspace_session_id(event.label)] { release_workspace_session(app, id); });
      if (!has_other_workspace_window(shell, event.label)) bring_back_main(shell);
      return;
  }
}

void set_close_guard(App& app, std::string_view session_id, bool guarded) {
  const std::string label = std::string(kWorkspacePrefix) + std::string(session_id);
  if (!guarded) {
    app.close_guards().erase(label);
  } else if (app.shell().has_window(label)) {
    app.close_guards().insert(label);
  }
}

void show_welcome(App& app) { bring_back_main(app.shell()); }

void release_workspace_session(App& app, std::string_view session_id) {
  if (auto state = app.state()) state->sessions.remove(session_id);
}

}  // namespace tabulo
