#pragma once
// The GTK shell's state, shared by its parts (internal to src/shell/gtk/):
//   gtk_shell.cpp    start-up, the main loop, the hand-over to the main thread, the Shell interface
//   page_scheme.cpp  the embedded page on the "tabulo:" scheme
//   bridge.cpp       the page's calls on the "ipc:" scheme: application commands and the shell operations
//   windows.cpp      windows, their web views and their signals
//   menu_bar.cpp     each window's menu bar and its accelerators
//   dialogs.cpp      the about dialog and the native file chooser
//   automation.cpp   WebKit automation, page functions and the first-paint hook (test and benchmark tools)
// Everything here runs on the main thread unless a comment says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_shell.h"
#include "util/tasks.h"

namespace tabulo {

inline constexpr const char* kPageScheme = "tabulo";
inline constexpr const char* kBridgeScheme = "ipc";
inline constexpr const char* kPageOrigin = "tabulo://localhost";
inline constexpr const char* kPageBase = "tabulo://localhost/";
inline constexpr const char* kBridgeBase = "ipc://localhost/";

// Answers a scheme request with `body` (takes over `headers`).
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
                           const GRef<GBytes>& body, GRef<SoupMessageHeaders> headers);
// Bytes that own `text`, without a copy.
GRef<GBytes> bytes_from_string(std::string&& text);

struct GtkShell::Impl {
  struct Window {
    std::string label;
    WindowSpec spec;
    GtkWidget* window = nullptr;    // a toplevel: GTK holds it until it is destroyed
    WebKitWebView* view = nullptr;  // a child of `window`
    GRef<GtkAccelGroup> accel;
  };

  // A bridge request whose body is being read.
  struct BridgeCall {
    Impl& shell;
    GRef<WebKitURISchemeRequest> request;
    std::string label;
    std::string name;
    bool shell_op = false;
    std::string reply_token;  // the page's token for a reply handed over by a function call; empty: none
    GRef<GInputStream> body;
    std::string bytes;
    std::array<char, 64 * 1024> buffer;
  };

  // A native file chooser on screen and the worker waiting for its answer.
  struct FileDialog {
    GRef<GtkFileChooserNative> dialog;
    std::shared_ptr<std::promise<Result<std::optional<std::string>>>> answer;
  };

  explicit Impl(GtkShellOptions o);
  ~Impl();

  GtkShellOptions options;
  std::thread::id main_thread;
  std::atomic<bool> stopped{false};  // the main loop has ended; read on any thread
  bool loop_running = false;
  bool cpu_drawing = false;  // no GPU render node: pages are drawn on the CPU

  AppContext context;
  WebKitWebContext* web_context = nullptr;  // never released: WebKit keeps using it while shutting down
  GRef<WebKitSettings> settings;

  Menu menu;
  MenuHandler on_menu_item;
  WindowEventHandler on_window_event;
  CommandHandler on_command;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  // page_scheme.cpp: decompressed page files, by path.
  std::map<std::string, GRef<GBytes>, std::less<>> served;

  // bridge.cpp: calls whose body is being parsed on a worker, and requests waiting for a command's reply,
  // by call number. WebKit's requests never leave the main thread: workers carry only the number.
  std::uint64_t next_call = 1;
  std::map<std::uint64_t, std::unique_ptr<BridgeCall>> parsing;
  struct AwaitedReply {
    GRef<WebKitURISchemeRequest> request;
    std::string token;
  };
  std::map<std::uint64_t, AwaitedReply> awaiting_reply;

  // dialogs.cpp
  std::map<GtkNativeDialog*, std::unique_ptr<FileDialog>> file_dialogs;

  // automation.cpp
  bool automation_active = false;
  bool main_created_for_automation = false;

  // --- gtk_shell.cpp ---------------------------------------------------------------------------------
  void create_web_context();
  void post(std::function<void()> fn);  // any thread
  void quit();

  // --- page_scheme.cpp -------------------------------------------------------------------------------
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
  GBytes* served_body(const PageAsset& asset);

  // --- bridge.cpp ------------------------------------------------------------------------------------
  static void on_bridge_request(WebKitURISchemeRequest* request, gpointer data);
  void dispatch(std::unique_ptr<BridgeCall> call);
  void make_call(std::unique_ptr<BridgeCall> call, Json args);
  void finish_reply(GRef<WebKitURISchemeRequest> request, const std::string& token, bool ok, std::string json);
  Result<Json> shell_operation(const std::string& label, const std::string& op, const Json& args);
  void emit(std::string_view label, std::string_view event, const Json& payload);

  // --- windows.cpp -----------------------------------------------------------------------------------
  Status create(const WindowSpec& spec);
  Window* find(std::string_view label) const;
  Window* find_by_view(WebKitWebView* view) const;
  Window* find_by_widget(GtkWidget* widget) const;
  // A window hidden while it had the focus may go on reporting it: only a shown window counts.
  static bool has_focus(const Window& w);

  // --- menu_bar.cpp ----------------------------------------------------------------------------------
  GtkWidget* build_menu_bar(Window& w);

  // --- dialogs.cpp -----------------------------------------------------------------------------------
  void show_about(Window* w);
  void show_file_dialog(const FileDialogRequest& request,
                        std::shared_ptr<std::promise<Result<std::optional<std::string>>>> answer);
  void cancel_file_dialogs();

  // --- automation.cpp --------------------------------------------------------------------------------
  void allow_automation();
  void watch_first_paint(Window& w);
  void run_page_function(std::string_view label, const std::string& body,
                         std::function<void(Result<std::string>)> done);

  // Last, so that it is destroyed first: waits for the body parsers before the state they post to goes.
  TaskRunner parsers;
};

}  // namespace tabulo
