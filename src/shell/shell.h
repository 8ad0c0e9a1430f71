#pragma once
// The platform layer: everything the core needs of a windowing shell. The GTK/WebKitGTK backend shows real
// windows; the headless backend keeps the same window model in memory for tests and the command runner.
//
// Threading: window operations must be called on the shell's main thread. Worker threads hand work to it
// with post() (fire and forget) or call_on_main() (waits for the result).

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "shell/menu.h"
#include "util/result.h"

namespace tabulo {

struct WindowSpec {
  std::string label;
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool centered = false;
  // The page may call the shell's own page operations (its window's label and title, closing and dragging
  // it, events to other windows); the application decides which windows are granted them.
  bool page_operations = false;
};

// Window labels are letters, digits and "-", "/", ":", "_"; create_window refuses any other.
inline bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// QuitRequested: the user asked to end the application (its label is empty); refusing it keeps every window.
enum class WindowEventKind { CloseRequested, Destroyed, QuitRequested };

// A window event as the shell reports it. A close or quit request may be refused by the handler.
struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  bool prevent_close = false;
};

// Sends the one reply of a command call: ok with JSON text, or an error message.
struct CommandReply {
  bool ok;
  std::string json;  // success: the reply's JSON text; failure: the message as a JSON string
};
using Responder = std::function<void(CommandReply)>;

// A native file dialog: open a file, save a file, or pick a folder, with at most one filter.
struct FileDialogRequest {
  enum class Mode { Open, Save, Folder };
  Mode mode = Mode::Open;
  std::optional<std::string> default_name;
  std::optional<std::string> filter_name;
  std::vector<std::string> extensions;  // without the dot; empty: no filter
};

// Handlers the application installs before the shell runs; the shell calls them on the main thread.
using MenuHandler = std::function<void(const std::string& id)>;
using WindowEventHandler = std::function<void(WindowEvent&)>;
// A page's call of an application command; the handler answers through the responder exactly once.
using CommandHandler = std::function<void(std::string name, Json args, Responder respond)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // --- main thread -----------------------------------------------------------------------------------
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // Runs `fn` on the main thread and waits for its result (runs it inline when already there).
  template <class F>
  auto call_on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  // --- windows (main thread only) ------------------------------------------------------------------
  // Refused with "a window with label `{label}` already exists" for a label in use, and with
  // "invalid window label `{label}`" for a label outside the allowed characters.
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Best effort: false when the window does not exist or the operation failed.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool close_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) const = 0;
  virtual bool is_window_focused(std::string_view label) const = 0;
  // The focused window's label, or empty when none of ours has the focus.
  virtual std::string focused_window() const = 0;

  // Sends the event `event` with `payload` to the page of every window labelled `label`.
  virtual void emit(std::string_view label, std::string_view event, const Json& payload) = 0;

  // --- start-up (before the shell runs) ------------------------------------------------------------
  // The one application menu, shown on every window; clicks and accelerators of id items reach `on_item`.
  virtual void set_menu(Menu menu, MenuHandler on_item) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;

  // --- services ------------------------------------------------------------------------------------
  // Any thread. Writes plain text to the system clipboard.
  virtual Status clipboard_write_text(const std::string& text) = 0;
  // A worker thread (never the main thread): shows the dialog on the main thread and waits for the user.
  // The picked absolute path, or no value when the user cancelled.
  virtual Result<std::optional<std::string>> pick_path(const FileDialogRequest& request) = 0;
  // Any thread. Hands `uri` to the user's default browser; the system's error text on failure.
  virtual Status open_uri(const std::string& uri) {
    return fail("no browser is available to open " + uri);
  }
};

}  // namespace tabulo
