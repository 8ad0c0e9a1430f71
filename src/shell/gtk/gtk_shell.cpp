// The GTK shell's composition: start-up, the main loop, the hand-over to the main thread and the Shell
// interface. Its parts are listed in shell_impl.h.

#include "shell/gtk/gtk_shell.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "shell/gtk/shell_impl.h"

namespace tabulo {

// The thread recorded here is provisional: run() replaces it with the thread that runs the loop.
GtkShell::Impl::Impl(GtkShellOptions o) : options(std::move(o)), main_thread(std::this_thread::get_id()) {}

GtkShell::Impl::~Impl() = default;

// Needs context and cpu_drawing to be set already, since the directories and the drawing settings
// depend on them; run() sees to that order. The data and cache directories each end in the
// identifier, so changing it makes the page start with empty storage.
void GtkShell::Impl::create_web_context() {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context.identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.identifier;
  // A persistent data manager keeps the page's local storage across restarts.
  auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  web_context = webkit_web_context_new_with_website_data_manager(manager.get());

  // Both handlers get this Impl as user data with no destroy notify, so it must outlive the
  // requests they serve.
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, &Impl::on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kBridgeScheme, &Impl::on_bridge_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marking both schemes secure keeps WebKit from treating the page's calls to the bridge as
  // insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);

  settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.developer_extras);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), options.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Applied only when no GPU render node was found and the options do not ask for compositing.
  if (cpu_drawing && !options.composite_on_cpu) use_cpu_drawing(settings.get());

  if (options.allow_automation) allow_automation();
}

// Can be called from any thread, as GLib allows adding idle sources from anywhere. Work posted at
// this one priority runs in the order it was added.
void GtkShell::Impl::post(std::function<void()> fn) {
  if (stopped) {
    // The loop has ended: nothing will run posted work any more, and waiting callers must not hang.
    fn();
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Removing the source after one run also triggers the destroy notify, which deletes the
        // function; a source dropped before it runs frees it the same way.
        return G_SOURCE_REMOVE;
      },
      hand_over(std::make_unique<std::function<void()>>(std::move(fn))), &drop_handed_over<std::function<void()>>);
}

void GtkShell::Impl::quit() {
  // The flag makes a second call, or one made before the loop starts, do nothing; gtk_main_quit
  // needs a running loop.
  if (!loop_running) return;
  loop_running = false;
  gtk_main_quit();
}

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it.
GtkShell::~GtkShell() = default;

bool prefer_cpu_rendering_without_gpu() {
  std::error_code ec;
  // With the error code, a missing or unreadable directory gives an empty range instead of an
  // exception, and so counts as no GPU.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    // Tests the start of the name: "renderD128" matches, "card0" does not.
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  // The final 0 keeps a value already in the environment; the function still returns true then.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  return true;
}

void use_cpu_drawing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

Status GtkShell::run(const AppContext& context, const std::function<void()>& setup) {
  impl_->main_thread = std::this_thread::get_id();
  // Must come before GTK and WebKit start, because it may change the environment they read.
  impl_->cpu_drawing = prefer_cpu_rendering_without_gpu();
  // The program name becomes the windows' class (X11) and application id (Wayland), by which desktops match
  // them to the installed desktop entry; the icon comes from the theme under the same name.
  g_set_prgname(context.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gtk_window_set_default_icon_name(context.identifier.c_str());
  impl_->context = context;
  impl_->create_web_context();
  // Runs once the web context exists but before the first window, so handlers and the menu set
  // here are in place when that window is created.
  if (setup) setup();
  // The main window is skipped only when both flags are set; waiting without allowing automation
  // still creates it here.
  if (!(impl_->options.allow_automation && impl_->options.wait_for_automation)) {
    if (auto st = impl_->create(context.main_window); !st.ok()) return st;
  }
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  // Set before the dialogs are cancelled, so that a later file dialog request is answered as
  // cancelled instead of opening a new one.
  impl_->stopped = true;
  impl_->cancel_file_dialogs();
  return {};
}

void GtkShell::quit() { impl_->quit(); }

void GtkShell::run_page_function(std::string_view label, const std::string& body,
                                 std::function<void(Result<std::string>)> done) {
  impl_->run_page_function(label, body, std::move(done));
}

void GtkShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void GtkShell::emit(std::string_view label, std::string_view event, const Json& payload) {
  impl_->emit(label, event, payload);
}

// Only stores the menu and its handler; show_about later reads its texts from here.
void GtkShell::set_menu(Menu menu, MenuHandler on_item) {
  impl_->menu = std::move(menu);
  impl_->on_menu_item = std::move(on_item);
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) { impl_->on_window_event = std::move(handler); }

void GtkShell::set_command_handler(CommandHandler handler) { impl_->on_command = std::move(handler); }

Status GtkShell::clipboard_write_text(const std::string& text) {
  // The text is borrowed, not copied, which works because the call waits for the returned status.
  return call_on_main([this, &text]() -> Status {
    // Once the loop has ended, the clipboard is left alone and the caller gets an error.
    if (impl_->stopped) return fail("the application is closing");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Passing the length avoids a search for the terminating zero.
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Asks the clipboard manager, where there is one, to keep the text after the application
    // exits.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

}  // namespace tabulo
