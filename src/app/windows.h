#pragma once
// The window model: the connection window "main" and one workspace window "ws-<session id>" per open
// session, kept in step with the sessions.

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tabulo {

class App;

bool is_workspace_label(std::string_view label);
// The session id of a workspace label: every leading "ws-" removed.
std::string workspace_session_id(std::string_view label);

// The shell's page operations (the window's own label and title, closing and dragging it, events to other
// windows) are granted to the pages of the connection window and of the workspace windows only.
bool page_operations_allowed(std::string_view label);

// True when a window other than `label` is a workspace window; with the empty label, whether any is.
bool has_other_workspace_window(Shell& shell, std::string_view label);

// Closing "main" while a workspace is open only hides it; a destroyed workspace window releases its
// session and brings "main" back when it was the last one. A guarded workspace window (set_close_guard) does
// not close: its page gets the event "close-requested" and asks the user, and closes the window itself once
// the edits are given up. Quitting while any workspace window is guarded quits nothing: each guarded window
// comes forward and asks the same way.
void on_window_event(App& app, WindowEvent& event);

// The event a guarded workspace window's page gets when its window is asked to close.
inline constexpr const char* kCloseRequestedEvent = "close-requested";

// Guards the workspace window of `session_id` (its page holds edits not yet committed), or lifts the guard.
// Main thread only; nothing for a session without a window.
void set_close_guard(App& app, std::string_view session_id, bool guarded);

// Shows and focuses "main" when it exists.
void show_welcome(App& app);

// Removes the session `session_id` from the session map (nothing when it is not there or before setup). Its
// connection and tunnel close once no running command holds the session any more. Touches no window.
void release_workspace_session(App& app, std::string_view session_id);

}  // namespace tabulo
