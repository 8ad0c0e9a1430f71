// Tools for tests and benchmarks: WebKit automation (WebKitWebDriver drives the windows; only test
// executables allow it), page functions run from the native side, and the hook called once window "main"
// has painted its page.

#include "shell/gtk/shell_impl.h"

namespace tabulo {

namespace {

// The automation session asks for its first browsing context: that is window "main".
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  // Only the first request gets a view; later ones in the shell's lifetime get null. The flag is
  // set before the window is created.
  if (self->main_created_for_automation) return nullptr;
  self->main_created_for_automation = true;
  // The window may already be open when the session starts, and is then reused instead of created
  // twice.
  if (GtkShell::Impl::Window* existing = self->find(self->context.main_window.label)) return existing->view;
  if (!self->create(self->context.main_window).ok()) return nullptr;
  return self->find(self->context.main_window.label)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  self->automation_active = true;
  auto info = GRef<WebKitApplicationInfo>::adopt(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), self->context.product_name.c_str());
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  // The view callback gets the raw shell pointer, so the shell must outlive the session.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_view), self);
}

// Waits for the page to have rendered into its root and painted that frame.
void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  // The signal fires for several stages of a load. Only the finished one counts, and the handler
  // then removes itself, so a reload does not report a second paint.
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_main_load_changed), data);
  // Checks once per frame until the root has a child, then resolves in the following frame's
  // callback. A page without a root element does not wait for content.
  const char* body =
      "return new Promise((resolve) => { const tick = () => { const root = document.getElementById('root');"
      " if (!root || root.childElementCount > 0) requestAnimationFrame(() => resolve(true));"
      " else requestAnimationFrame(tick); }; tick(); });";
  // The result is ignored, so the hook also runs when the script fails.
  self->run_page_function(self->context.main_window.label, body, [self](Result<std::string>) {
    if (self->options.on_main_painted) self->options.on_main_painted();
  });
}

using PageFunctionDone = std::function<void(Result<std::string>)>;

void on_page_function_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the callback that run_page_function handed over, so it is freed when this function
  // returns.
  const auto done = take_back<PageFunctionDone>(data);
  GError* raw_error = nullptr;
  auto value = GRef<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (!value) {
    (*done)(fail(error_message(error, "failed")));
    return;
  }
  // A result with no JSON form, such as undefined, is reported as "null". A string arrives as JSON
  // text, with its quotes.
  const GText json(jsc_value_to_json(value.get(), 0));
  (*done)(std::string(json ? json.get() : "null"));
}

}  // namespace

void GtkShell::Impl::allow_automation() {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), this);
}

// Connect before the page finishes loading, or the signal is missed. Without a hook nothing is
// connected.
void GtkShell::Impl::watch_first_paint(Window& w) {
  if (!options.on_main_painted) return;
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&on_main_load_changed), this);
}

// With no such window, `done` runs before this function returns; otherwise it runs later, from the
// main loop. Callers must cope with both orders.
void GtkShell::Impl::run_page_function(std::string_view label, const std::string& body, PageFunctionDone done) {
  Window* w = find(label);
  if (w == nullptr) {
    done(fail("no window " + std::string(label)));
    return;
  }
  webkit_web_view_call_async_javascript_function(w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_page_function_done,
                                                 hand_over(std::make_unique<PageFunctionDone>(std::move(done))));
}

}  // namespace tabulo
