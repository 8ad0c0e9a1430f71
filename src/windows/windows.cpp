/*
 * Turns window labels into rules: the prefix of a label decides whether a window counts as a
 * workspace, what its page may do and which session goes with it. The specs set up new windows,
 * and WindowRules answers the shell's close, quit and destroy events by setting prevent_close or
 * by calling back into the shell. The set of guarded labels links these events: set_close_guard
 * fills it, close and quit consult it, and destruction clears it.
 */
#include "windows/windows.h"

#include <utility>

#include "windows/product.h"

namespace tabulo {

bool is_workspace_label(std::string_view label) {
  // substr stops at the end of a short label, so "ws" simply compares unequal, while a bare "ws-"
  // passes.
  return label.substr(0, kWorkspacePrefix.size()) == kWorkspacePrefix;
}

std::string workspace_label(std::string_view session_id) {
  return std::string(kWorkspacePrefix) + std::string(session_id);
}

// A label without the prefix comes back unchanged; "ws-ws-7" gives "7".
std::string workspace_session_id(std::string_view label) {
  while (is_workspace_label(label)) label.remove_prefix(kWorkspacePrefix.size());
  return std::string(label);
}

bool page_operations_allowed(std::string_view label) {
  return label == kMainLabel || is_workspace_label(label);
}

WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = kMainLabel;
  spec.url = "index.html";
  spec.title = kProductName;
  spec.width = 720;
  spec.height = 480;
  spec.resizable = false;
  spec.maximizable = false;
  spec.centered = true;
  spec.page_operations = page_operations_allowed(spec.label);
  return spec;
}

WindowSpec workspace_window_spec(const std::string& session_id, const std::string& title) {
  WindowSpec spec;
  spec.label = workspace_label(session_id);
  spec.url = "index.html";
  spec.title = title;
  spec.width = 1360;
  spec.height = 840;
  spec.min_width = 900;
  spec.min_height = 560;
  spec.page_operations = page_operations_allowed(spec.label);
  return spec;
}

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

WindowRules::WindowRules(Shell& shell, std::function<void(std::string session_id)> release_session)
    : shell_(shell), release_session_(std::move(release_session)) {}

// Refuses the close of a guarded window and hands the question to its page.
bool WindowRules::ask_guarded(const std::string& label) {
  if (close_guards_.count(label) == 0) return false;
  shell_.emit(label, kCloseRequestedEvent, Json(nullptr));
  return true;
}

void WindowRules::on_window_event(WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::CloseRequested:
      if (ask_guarded(event.label)) {
        event.prevent_close = true;
        return;
      }
      // No workspace label is empty, so "" leaves none out of the search.
      if (event.label == kMainLabel && has_other_workspace_window(shell_, "")) {
        event.prevent_close = true;
        shell_.hide_window(kMainLabel);
      }
      return;
    case WindowEventKind::QuitRequested:
      // With no guards the loop leaves prevent_close untouched and the quit goes ahead.
      for (const auto& label : close_guards_) {
        shell_.show_window(label);
        shell_.focus_window(label);
        ask_guarded(label);
        event.prevent_close = true;
      }
      return;
    case WindowEventKind::Destroyed:
      // A guard that outlived its window would keep refusing to quit, with no page left to lift
      // it.
      close_guards_.erase(event.label);
      if (!is_workspace_label(event.label)) return;
      if (release_session_) release_session_(workspace_session_id(event.label));
      // Passing the destroyed window's own label keeps it from counting as still open if the shell
      // still lists it.
      if (!has_other_workspace_window(shell_, event.label)) bring_back_main(shell_);
      return;
  }
}

void WindowRules::set_close_guard(std::string_view session_id, bool guarded) {
  const std::string label = workspace_label(session_id);
  if (!guarded) {
    close_guards_.erase(label);
  } else if (shell_.has_window(label)) {
    close_guards_.insert(label);
  }
}

void WindowRules::show_welcome() {
  bring_back_main(shell_);
}

}  // namespace tabulo
