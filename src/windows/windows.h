#pragma once
// The window model: the connection window "main" and one workspace window "ws-<session id>" per open
// session, kept in step with the sessions. These rules take the shell, never the application: what happens
// to a session whose window has gone is handed in as a callback.

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tabulo {

inline constexpr const char* kMainLabel = "main";
inline constexpr std::string_view kWorkspacePrefix = "ws-";

bool is_workspace_label(std::string_view label);
// The label of the workspace window of `session_id`: "ws-" and the id.
std::string workspace_label(std::string_view session_id);
// The session id of a workspace label: every leading "ws-" removed.
std::string workspace_session_id(std::string_view label);

// The shell's page operations (the window's own label and title, closing and dragging it, events to other
// windows) are granted to the pages of the connection window and of the workspace windows only. The window
// specs below carry the answer to the shell (WindowSpec::page_operations).
bool page_operations_allowed(std::string_view label);

// Window "main": the page "index.html", 720 x 480, centred, neither resizable nor maximisable.
WindowSpec main_window_spec();
// A workspace window "ws-<session id>": 1360 x 840, at least 900 x 560.
WindowSpec workspace_window_spec(const std::string& session_id, const std::string& title);

// True when a window other than `label` is a workspace window; with the empty label, whether any is.
bool has_other_workspace_window(Shell& shell, std::string_view label);

// The event a guarded workspace window's page gets when its window is asked to close.
inline constexpr const char* kCloseRequestedEvent = "close-requested";

// The window rules over one shell. Main thread only.
class WindowRules {
 public:
  // `release_session` is called with the session id of every workspace window destroyed; it must not wait.
  WindowRules(Shell& shell, std::function<void(std::string session_id)> release_session);

  // Closing "main" while a workspace is open only hides it; a destroyed workspace window releases its
  // session and brings "main" back when it was the last one. A guarded workspace window (set_close_guard)
  // does not close: its page gets the event "close-requested" and asks the user, and closes the window itself
  // once the edits are given up. Quitting while any workspace window is guarded quits nothing: each guarded
  // window comes forward and asks the same way.
  void on_window_event(WindowEvent& event);

  // Guards the workspace window of `session_id` (its page holds edits not yet committed), or lifts the guard.
  // Nothing for a session without a window.
  void set_close_guard(std::string_view session_id, bool guarded);

  // Shows and focuses "main" when it exists.
  void show_welcome();

  // The labels of the workspace windows whose page holds edits not yet committed.
  const std::set<std::string, std::less<>>& close_guards() const { return close_guards_; }

 private:
  bool ask_guarded(const std::string& label);

  Shell& shell_;
  std::function<void(std::string)> release_session_;
  std::set<std::string, std::less<>> close_guards_;
};

}  // namespace tabulo
