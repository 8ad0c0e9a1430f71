#pragma once
// The windowed shell on GTK 3 and WebKitGTK 4.1: one GtkWindow with a menu bar and a web view per label,
// the embedded page served from the "tabulo:" scheme, and the page's bridge to the core on the "ipc:"
// scheme. GTK and WebKit are touched only on the main thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "shell/app_context.h"
#include "shell/shell.h"

typedef struct _WebKitSettings WebKitSettings;

namespace tabulo {

struct GtkShellOptions {
  // Lets WebKitWebDriver drive the windows. Only test executables set it; the shipped application never
  // does. When set and `wait_for_automation` is true, window "main" is created for the automation session
  // instead of at start-up.
  bool allow_automation = false;
  bool wait_for_automation = false;
  // The web inspector and console output on standard output (test executables).
  bool developer_extras = false;
  // Keeps compositing layers when drawing on the CPU (see use_cpu_drawing): WebKit's WebDriver screenshots
  // never complete without them. End-to-end tests set it; benchmarks of the shipped drawing do not.
  bool composite_on_cpu = false;
  // Called once on the main thread when window "main" has loaded and painted its page (benchmarks).
  std::function<void()> on_main_painted;
};

// Chooses WebKit's CPU renderer when the machine has no GPU render node (a VM, a remote desktop, Xvfb): there
// the GL path runs on a software rasteriser whose first draws spend hundreds of milliseconds compiling
// shaders. A renderer chosen by the user through the environment is kept. Call before GTK starts. Returns
// true when there is no GPU render node (the page is drawn on the CPU).
bool prefer_cpu_rendering_without_gpu();

// Web view settings for drawing without a GPU: no compositing layers. On the CPU, layers cost more than they
// save: every layer's tiles are painted and then blended by the CPU, each window keeps tens of megabytes of
// tiles, and a scrolled grid repaints tiles of its whole layer each frame instead of the visible area once.
void use_cpu_drawing(WebKitSettings* settings);

class GtkShell : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options = {});
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Starts GTK on the calling thread (which becomes the main thread), calls `setup` once, creates window
  // "main" from the context and runs the main loop until the last window has closed or quit() is called.
  // Fails when GTK cannot start (no display).
  Status run(const AppContext& context, const std::function<void()>& setup);
  // Ends the main loop. Main thread.
  void quit();

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  Status create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  bool is_window_focused(std::string_view label) const override;
  std::string focused_window() const override;
  void emit(std::string_view label, std::string_view event, const Json& payload) override;

  void set_menu(Menu menu, MenuHandler on_item) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_command_handler(CommandHandler handler) override;

  Status clipboard_write_text(const std::string& text) override;
  Result<std::optional<std::string>> pick_path(const FileDialogRequest& request) override;
  Status open_uri(const std::string& uri) override;  // open_uri.cpp

  // Calls `body` as an async function in the page of `label` and hands its result, as JSON text, to `done`
  // on the main thread (test and benchmark tools). Main thread.
  void run_page_function(std::string_view label, const std::string& body,
                         std::function<void(Result<std::string>)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tabulo
