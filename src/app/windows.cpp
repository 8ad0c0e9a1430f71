#include "app/windows.h"

#include "app/app.h"
#include "app/app_context.h"

namespace tabulo {

bool is_workspace_label(std::string_view label) { return label.substr(0, kWorkspacePrefix.size()) == kWorkspacePrefix; }

std::string workspace_session_id(std::string_view label) {
  while (is_workspace_label(label)) label.remove_prefix(kWorkspacePrefix.size());
  return std::string(label);
}

bool page_operations_allowed(std::string_view label) { return label == kMainLabel || is_workspace_label(label); }

bool has_other_workspace_window(Shell& shell, std::string_view label) {
  for (const auto& l : shell.window_labels()) {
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

}  // namespace

void on_window_event(App& app, WindowEvent& event) {
  Shell& shell = app.shell();
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      if (event.label == kMainLabel && has_other_workspace_window(shell, "")) {
        event.prevent_close = true;
        shell.hide_window(kMainLabel);
      }
      return;
    case WindowEventKind::Destroyed:
      if (!is_workspace_label(event.label)) return;
      app.tasks().spawn([&app, id = workspace_session_id(event.label)] { release_workspace_session(app, id); });
      if (!has_other_workspace_window(shell, event.label)) bring_back_main(shell);
      return;
  }
}

void show_welcome(App& app) { bring_back_main(app.shell()); }

void release_workspace_session(App& app, std::string_view session_id) {
  if (auto state = app.state()) state->sessions.remove(session_id);
}

}  // namespace tabulo
