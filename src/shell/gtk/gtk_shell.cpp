#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/page_assets.h"

namespace tabulo {
namespace {

constexpr const char* kPageScheme = "tabulo";
constexpr const char* kBridgeScheme = "ipc";
constexpr const char* kPageOrigin = "tabulo://localhost";
constexpr const char* kPageBase = "tabulo://localhost/";
// Bodies smaller than this are parsed on the main thread; larger ones on a helper thread.
constexpr std::size_t kInlineParseLimit = 64 * 1024;
// The page's shell operations travel as ipc://localhost/shell/<operation>.
constexpr std::string_view kShellPathPrefix = "/shell/";

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

bool is_valid_event_name(std::string_view name) { return is_valid_window_label(name); }

GBytes* bytes_from_string(std::string&& text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

}  // namespace

struct GtkShell::Impl {
  struct Window {
    std::string label;
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkAccelGroup* accel = nullptr;
  };

  // One standard or id item's click, bound to the window whose menu bar holds it.
  struct ItemAction {
    Impl* impl;
    std::string window_label;
    MenuEntryKind kind;
    std::string id;
  };

  // A bridge request in flight: its body is read asynchronously before the call is made.
  struct BridgeCall {
    Impl* impl;
    WebKitURISchemeRequest* request;  // owned reference
    std::string label;
    std::string name;
    bool shell_op;
    GInputStream* body = nullptr;  // owned reference
    std::string bytes;
    char buffer[64 * 1024];
  };

  explicit Impl(GtkShellOptions o) : options(o), main_thread(std::this_thread::get_id()) {}

  GtkShellOptions options;
  std::thread::id main_thread;
  std::atomic<bool> stopped{false};
  bool loop_running = false;

  AppContext context;
  WebKitWebContext* web_context = nullptr;
  WebKitSettings* settings = nullptr;
  bool automation_active = false;
  bool main_created_for_automation = false;
  std::map<std::string, GBytes*, std::less<>> served;  // decompressed page files, by key

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  Menu menu;
  MenuHandler on_menu_item;
  WindowEventHandler on_window_event;
  CommandHandler on_command;

  ~Impl() {
    for (auto& [k, b] : served) g_bytes_unref(b);
    if (settings != nullptr) g_object_unref(settings);
    // The web context lives as long as the process: WebKit keeps using it while shutting down.
  }

  Window* find(std::string_view label) const {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  Window* find_by_view(WebKitWebView* view) const {
    for (const auto& [label, w] : windows) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  // --- start-up -------------------------------------------------------------------------------------

  void create_web_context() {
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context.identifier;
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.identifier;
    // A persistent data manager keeps the page's local storage across restarts.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    webkit_web_context_register_uri_scheme(web_context, kPageScheme, &Impl::on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, kBridgeScheme, &Impl::on_bridge_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);

    settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.developer_extras);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    if (options.allow_automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->automation_active = true;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view), self);
  }

  // The automation session asks for its first browsing context: that is window "main".
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->main_created_for_automation) return nullptr;
    self->main_created_for_automation = true;
    if (Window* existing = self->find(self->context.main_window.label)) return existing->view;
    if (!self->create(self->context.main_window).ok()) return nullptr;
    return self->find(self->context.main_window.label)->view;
  }

  // --- the embedded page ------------------------------------------------------------------------------

  static void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
                     GBytes* body, SoupMessageHeaders* headers) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    GBytes* body = nullptr;
    const PageAsset* asset = nullptr;
    if (uri != nullptr && path != nullptr && g_str_has_prefix(uri, kPageBase)) {
      asset = find_page_asset(self->context.assets, path);
    }
    if (asset != nullptr) body = self->served_body(*asset);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (body == nullptr) {
      GBytes* empty = g_bytes_new_static("Not Found", 9);
      soup_message_headers_append(headers, "Content-Type", "text/plain");
      finish(request, 404, "Not Found", "text/plain", empty, headers);
      g_bytes_unref(empty);
      return;
    }
    const std::string mime(asset->mime_type);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->context.content_security_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    finish(request, 200, "OK", mime.c_str(), body, headers);
  }

  GBytes* served_body(const PageAsset& asset) {
    auto it = served.find(asset.path);
    if (it != served.end()) return it->second;
    auto text = decompress_page_asset(asset);
    if (!text.ok()) return nullptr;
    GBytes* bytes = bytes_from_string(std::move(text).value());
    served.emplace(std::string(asset.path), bytes);
    return bytes;
  }

  // --- the bridge -------------------------------------------------------------------------------------

  static void reply(WebKitURISchemeRequest* request, bool ok, std::string json) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    GBytes* body = bytes_from_string(std::move(json));
    finish(request, ok ? 200 : 400, ok ? "OK" : "Bad Request", "application/json", body, headers);
    g_bytes_unref(body);
  }

  static void refuse(WebKitURISchemeRequest* request, int status, const std::string& message) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
    GBytes* body = bytes_from_string(to_compact(Json(message)));
    finish(request, status, "Forbidden", "application/json", body, headers);
    g_bytes_unref(body);
  }

  static void on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only our own windows' pages may call: the requesting view must be one of ours, and the request must
    // come from the embedded page's origin (CORS alone would not stop the call from running).
    Window* w = self->find_by_view(webkit_uri_scheme_request_get_web_view(request));
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = in != nullptr ? soup_message_headers_get_one(in, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (w == nullptr || origin == nullptr || std::strcmp(origin, kPageOrigin) != 0 || uri == nullptr ||
        !g_str_has_prefix(uri, "ipc://localhost/") || path == nullptr) {
      refuse(request, 403, "request refused");
      return;
    }
    if (method == nullptr || std::strcmp(method, "POST") != 0) {
      refuse(request, 405, "only POST is accepted");
      return;
    }

    auto* call = new BridgeCall{self, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), w->label, {}, false, {}, {}, {}};
    std::string_view p(path);
    if (p.substr(0, kShellPathPrefix.size()) == kShellPathPrefix) {
      call->shell_op = true;
      call->name = std::string(p.substr(kShellPathPrefix.size()));
    } else {
      call->name = std::string(p.substr(1));
    }
    call->body = webkit_uri_scheme_request_get_http_body(request);
    if (call->body == nullptr) {
      self->dispatch(call);
      return;
    }
    self->read_more(call);
  }

  void read_more(BridgeCall* call) {
    g_input_stream_read_async(call->body, call->buffer, sizeof call->buffer, G_PRIORITY_DEFAULT, nullptr,
                              &Impl::on_body_read, call);
  }

  static void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<BridgeCall*>(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
      std::string message = std::string("could not read the request: ") + (error ? error->message : "");
      g_clear_error(&error);
      reply(call->request, false, to_compact(Json(message)));
      call->impl->release(call);
      return;
    }
    if (n > 0) {
      call->bytes.append(call->buffer, static_cast<std::size_t>(n));
      call->impl->read_more(call);
      return;
    }
    call->impl->dispatch(call);
  }

  void release(BridgeCall* call) {
    if (call->body != nullptr) g_object_unref(call->body);
    g_object_unref(call->request);
    delete call;
  }

  // The body is read: parse it (large bodies off the main thread) and make the call on the main thread.
  void dispatch(BridgeCall* call) {
    if (auto deep = json_nesting_error(call->bytes)) {
      reply(call->request, false, to_compact(Json("invalid args: " + *deep)));
      release(call);
      return;
    }
    if (call->bytes.size() < kInlineParseLimit) {
      Json args = parse_args(call->bytes);
      make_call(call, std::move(args));
      return;
    }
    std::thread([this, call] {
      Json args = parse_args(call->bytes);
      post([this, call, args = std::move(args)]() mutable { make_call(call, std::move(args)); });
    }).detach();
  }

  static Json parse_args(const std::string& bytes) {
    if (bytes.empty()) return Json::object();
    Json args = Json::parse(bytes, nullptr, false);
    if (args.is_discarded()) return Json(nullptr);  // read by the command as "not an object"
    return args;
  }

  void make_call(BridgeCall* call, Json args) {
    if (stopped) return;
    if (call->shell_op) {
      auto result = shell_operation(call->label, call->name, args);
      reply(call->request, result.ok(), to_compact(result.ok() ? result.value() : Json(result.error())));
      release(call);
      return;
    }
    if (!on_command) {
      reply(call->request, false, to_compact(Json("Command " + call->name + " not found")));
      release(call);
      return;
    }
    WebKitURISchemeRequest* request = call->request;
    g_object_ref(request);
    std::string name = std::move(call->name);
    release(call);
    on_command(std::move(name), std::move(args), [this, request](CommandReply r) {
      // Any thread: the reply is finished on the main thread; the main thread never waits for it.
      post([this, request, r = std::move(r)]() mutable {
        if (stopped) return;
        reply(request, r.ok, std::move(r.json));
        g_object_unref(request);
      });
    });
  }

  // The shell operations a page may call; everything else is refused.
  Result<Json> shell_operation(const std::string& label, const std::string& op, const Json& args) {
    auto text_arg = [&](const char* key) -> Result<std::string> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + op + "`: expected a string");
      }
      return args[key].get<std::string>();
    };
    // The page operations are granted to the connection window and the workspace windows only.
    if (label != context.main_window.label && label.rfind("ws-", 0) != 0) {
      return fail("Command " + op + " not allowed by ACL");
    }
    if (op == "window.label") return Json(label);
    if (op == "window.set_title") {
      auto title = text_arg("title");
      if (!title.ok()) return std::move(title).take_error();
      if (Window* w = find(label)) gtk_window_set_title(GTK_WINDOW(w->window), title.value().c_str());
      return Json(nullptr);
    }
    if (op == "window.close") {
      // After the reply has gone, so the page's call completes.
      post([this, label] {
        if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
      });
      return Json(nullptr);
    }
    if (op == "window.start_dragging") {
      Window* w = find(label);
      if (w == nullptr) return Json(nullptr);
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
      gint x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
      return Json(nullptr);
    }
    if (op == "event.emit_to") {
      auto target = text_arg("target");
      if (!target.ok()) return std::move(target).take_error();
      auto event = text_arg("event");
      if (!event.ok()) return std::move(event).take_error();
      if (!is_valid_event_name(event.value())) return fail("invalid event name");
      emit(target.value(), event.value(), args.contains("payload") ? args["payload"] : Json(nullptr));
      return Json(nullptr);
    }
    return fail("Command " + op + " not allowed by ACL");
  }

  void emit(std::string_view label, std::string_view event, const Json& payload) {
    Window* w = find(label);
    if (w == nullptr) return;
    // The page receives the event name and the payload's JSON text as arguments, never as script text.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const std::string name(event);
    const std::string json = to_compact(payload);
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(json.c_str()));
    webkit_web_view_call_async_javascript_function(
        w->view, "if (typeof window.__tabuloShellEvent === 'function') window.__tabuloShellEvent(event, payload);",
        -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // --- windows ----------------------------------------------------------------------------------------

  Status create(const WindowSpec& spec) {
    if (stopped) return fail("the application is closing");
    if (!is_valid_window_label(spec.label)) return fail("invalid window label `" + spec.label + "`");
    if (find(spec.label) != nullptr) return fail("a window with label `" + spec.label + "` already exists");

    auto w = std::make_unique<Window>();
    w->label = spec.label;
    w->spec = spec;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    w->accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w->window), box);
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& sub : menu.submenus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_entry(sub, *w));
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                           "is-controlled-by-automation", automation_active ? TRUE : FALSE,
                                           nullptr));
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

    // Sizes are the page's (inner) sizes; the menu bar comes on top.
    if (!spec.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
      gtk_window_set_resizable(GTK_WINDOW(w->window), FALSE);
    } else {
      if (spec.min_width > 0 || spec.min_height > 0) {
        gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_width, spec.min_height);
      }
      int bar_height = 0;
      gtk_widget_show_all(bar);  // a hidden widget measures 0
      gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
      gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height + bar_height);
    }
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);

    g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(&Impl::on_active_changed), this);
    g_signal_connect(w->view, "close", G_CALLBACK(&Impl::on_view_close), this);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);

    if (options.on_main_painted && spec.label == context.main_window.label) {
      g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_main_load_changed), this);
    }

    Window* raw = w.get();
    windows.emplace(spec.label, std::move(w));
    const std::string url = std::string(kPageBase) + spec.url;
    webkit_web_view_load_uri(raw->view, url.c_str());
    gtk_widget_show_all(raw->window);
    return {};
  }

  // A window hidden while it had the focus may go on reporting it: only a shown window counts.
  static bool has_focus(const Window& w) {
    return gtk_widget_get_visible(w.window) && gtk_window_is_active(GTK_WINDOW(w.window));
  }

  Window* find_by_widget(GtkWidget* widget) const {
    for (const auto& [label, w] : windows) {
      if (w->window == widget) return w.get();
    }
    return nullptr;
  }

  // Waits for the page to have rendered into its root and painted that frame.
  static void on_main_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&Impl::on_main_load_changed), data);
    const char* body =
        "return new Promise((resolve) => { const tick = () => { const root = document.getElementById('root');"
        " if (!root || root.childElementCount > 0) requestAnimationFrame(() => resolve(true));"
        " else requestAnimationFrame(tick); }; tick(); });";
    self->run_page_function(self->context.main_window.label, body, [self](Result<std::string>) {
      if (self->options.on_main_painted) self->options.on_main_painted();
    });
  }

  struct PageCall {
    std::function<void(Result<std::string>)> done;
  };

  void run_page_function(std::string_view label, const std::string& body,
                         std::function<void(Result<std::string>)> done) {
    Window* w = find(label);
    if (w == nullptr) {
      done(fail("no window " + std::string(label)));
      return;
    }
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            std::string message = error != nullptr ? error->message : "failed";
            g_clear_error(&error);
            call->done(fail(message));
            return;
          }
          GString_ json(jsc_value_to_json(value, 0));
          g_object_unref(value);
          call->done(std::string(json ? json.get() : "null"));
        },
        new PageCall{std::move(done)});
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* w = self->find_by_widget(widget);
    if (w == nullptr || !self->on_window_event) return FALSE;
    WindowEvent event{WindowEventKind::CloseRequested, w->label};
    self->on_window_event(event);
    return event.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* w = self->find_by_widget(widget);
    if (w == nullptr) return;
    const std::string label = w->label;
    g_object_unref(w->accel);
    self->windows.erase(label);
    if (self->on_window_event && !self->stopped) {
      WindowEvent event{WindowEventKind::Destroyed, label};
      self->on_window_event(event);
    }
    // The application ends when its last window has closed (a hidden window still counts).
    if (self->windows.empty() && self->loop_running) self->quit();
  }

  void quit() {
    if (!loop_running) return;
    loop_running = false;
    gtk_main_quit();
  }

  static void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* w = self->find_by_widget(GTK_WIDGET(object));
    if (w == nullptr) return;
    self->emit(w->label, "window-focus", Json(gtk_window_is_active(GTK_WINDOW(object)) != FALSE));
  }

  // A close asked for by the page goes through the window's close rules; the automation session ending
  // its browsing contexts ends the windows outright.
  static gboolean on_view_close(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Window* w = self->find_by_view(view);
    if (w == nullptr) return TRUE;
    if (webkit_web_view_is_controlled_by_automation(view)) {
      gtk_widget_destroy(w->window);
    } else {
      gtk_window_close(GTK_WINDOW(w->window));
    }
    return TRUE;
  }

  // The windows show only the embedded page: every other navigation and every new window is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      if (uri == nullptr || !g_str_has_prefix(uri, kPageBase)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // --- the menu -----------------------------------------------------------------------------------------

  static const char* standard_label(MenuEntryKind kind) {
    switch (kind) {
      case MenuEntryKind::Services: return "Services";
      case MenuEntryKind::Hide: return "Hide";
      case MenuEntryKind::HideOthers: return "Hide Others";
      case MenuEntryKind::ShowAll: return "Show All";
      case MenuEntryKind::Quit: return "Quit";
      case MenuEntryKind::Cut: return "Cut";
      case MenuEntryKind::Copy: return "Copy";
      case MenuEntryKind::Paste: return "Paste";
      case MenuEntryKind::SelectAll: return "Select All";
      case MenuEntryKind::FullScreen: return "Full Screen";
      case MenuEntryKind::Minimize: return "Minimize";
      case MenuEntryKind::Maximize: return "Maximize";
      case MenuEntryKind::CloseWindow: return "Close Window";
      default: return "";
    }
  }

  // The key value the same key gives with Shift on the current keyboard layout, or 0.
  static guint shifted_keyval(guint keyval) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    guint result = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n)) {
      for (gint i = 0; i < n && result == 0; ++i) {
        if (keys[i].level != 0) continue;
        GdkKeymapKey shifted = keys[i];
        shifted.level = 1;
        result = gdk_keymap_lookup_key(keymap, &shifted);
      }
      g_free(keys);
    }
    return result;
  }

  GtkWidget* build_entry(const MenuEntry& entry, Window& w) {
    if (entry.kind == MenuEntryKind::Separator) return gtk_separator_menu_item_new();
    if (entry.kind == MenuEntryKind::Submenu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), w.accel);
      for (const auto& e : entry.entries) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_entry(e, w));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
      gtk_widget_set_sensitive(item, entry.enabled);
      return item;
    }
    const bool is_item = entry.kind == MenuEntryKind::Item;
    const std::string label = is_item || entry.kind == MenuEntryKind::About ? entry.label : standard_label(entry.kind);
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    if (is_item && !entry.accelerator.empty()) {
      if (auto acc = parse_accelerator(entry.accelerator); acc.ok()) {
        guint mods = 0;
        if (acc->primary) mods |= GDK_CONTROL_MASK;
        if (acc->shift) mods |= GDK_SHIFT_MASK;
        if (acc->alt) mods |= GDK_MOD1_MASK;
        const guint keyval = gdk_unicode_to_keyval(acc->key);
        gtk_widget_add_accelerator(item, "activate", w.accel, keyval, static_cast<GdkModifierType>(mods),
                                   GTK_ACCEL_VISIBLE);
        // Shift on a punctuation key produces another key value ("." becomes ">"), and GTK then counts
        // Shift as used up; the shifted value without Shift is what such a key press matches.
        if (acc->shift && !g_unichar_isalpha(acc->key)) {
          const guint shifted = shifted_keyval(keyval);
          if (shifted != 0 && shifted != keyval) {
            gtk_widget_add_accelerator(item, "activate", w.accel, shifted,
                                       static_cast<GdkModifierType>(mods & ~GDK_SHIFT_MASK), GtkAccelFlags(0));
          }
        }
      }
    }
    if (entry.kind == MenuEntryKind::Quit) {
      gtk_widget_add_accelerator(item, "activate", w.accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    }
    auto* action = new ItemAction{this, w.label, entry.kind, entry.id};
    g_signal_connect_data(item, "activate", G_CALLBACK(&Impl::on_item_activate), action,
                          [](gpointer p, GClosure*) { delete static_cast<ItemAction*>(p); },
                          static_cast<GConnectFlags>(0));
    return item;
  }

  static void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<ItemAction*>(data);
    Impl* self = a->impl;
    Window* w = self->find(a->window_label);
    auto editing = [&](const char* command) {
      if (w != nullptr) webkit_web_view_execute_editing_command(w->view, command);
    };
    switch (a->kind) {
      case MenuEntryKind::Item:
        if (self->on_menu_item) self->on_menu_item(a->id);
        return;
      case MenuEntryKind::About: self->show_about(w); return;
      case MenuEntryKind::Quit: self->quit(); return;
      case MenuEntryKind::Cut: editing(WEBKIT_EDITING_COMMAND_CUT); return;
      case MenuEntryKind::Copy: editing(WEBKIT_EDITING_COMMAND_COPY); return;
      case MenuEntryKind::Paste: editing(WEBKIT_EDITING_COMMAND_PASTE); return;
      case MenuEntryKind::SelectAll: editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
      // Hide minimises: a hidden window would leave no way back to it on this desktop.
      case MenuEntryKind::Hide:
      case MenuEntryKind::Minimize:
        if (w != nullptr) gtk_window_iconify(GTK_WINDOW(w->window));
        return;
      case MenuEntryKind::Maximize:
        if (w != nullptr && w->spec.maximizable && w->spec.resizable) {
          if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
            gtk_window_unmaximize(GTK_WINDOW(w->window));
          } else {
            gtk_window_maximize(GTK_WINDOW(w->window));
          }
        }
        return;
      case MenuEntryKind::FullScreen:
        if (w != nullptr && w->spec.resizable) {
          GdkWindow* gdk = gtk_widget_get_window(w->window);
          const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
          if (full) {
            gtk_window_unfullscreen(GTK_WINDOW(w->window));
          } else {
            gtk_window_fullscreen(GTK_WINDOW(w->window));
          }
        }
        return;
      case MenuEntryKind::CloseWindow:
        if (w != nullptr) gtk_window_close(GTK_WINDOW(w->window));
        return;
      default: return;  // Services, Hide Others, Show All: nothing on this desktop
    }
  }

  void show_about(Window* w) {
    GtkWidget* dialog = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), menu.about.name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), menu.about.version.c_str());
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), menu.about.comments.c_str());
    if (w != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(w->window));
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  // --- main-thread hand-over ----------------------------------------------------------------------------

  void post(std::function<void()> fn) {
    if (stopped) {
      // The loop has ended: nothing will run posted work any more, and waiting callers must not hang.
      fn();
      return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
};

GtkShell::GtkShell(GtkShellOptions options) : impl_(std::make_unique<Impl>(options)) {}

GtkShell::~GtkShell() = default;

void prefer_cpu_rendering_without_gpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
  }
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

Status GtkShell::run(const AppContext& context, const std::function<void()>& setup) {
  impl_->main_thread = std::this_thread::get_id();
  prefer_cpu_rendering_without_gpu();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  impl_->context = context;
  impl_->create_web_context();
  if (setup) setup();
  if (!(impl_->options.allow_automation && impl_->options.wait_for_automation)) {
    if (auto st = impl_->create(context.main_window); !st.ok()) return st;
  }
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  impl_->stopped = true;
  return {};
}

void GtkShell::quit() { impl_->quit(); }

void GtkShell::run_page_function(std::string_view label, const std::string& body,
                                 std::function<void(Result<std::string>)> done) {
  impl_->run_page_function(label, body, std::move(done));
}

void GtkShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

Status GtkShell::create_window(const WindowSpec& spec) { return impl_->create(spec); }

bool GtkShell::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : impl_->windows) out.push_back(label);
  return out;
}

bool GtkShell::show_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_widget_show(w->window);
  return true;
}

bool GtkShell::hide_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool GtkShell::focus_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool GtkShell::close_window(std::string_view label) {
  auto* w = impl_->find(label);
  if (w == nullptr) return false;
  gtk_window_close(GTK_WINDOW(w->window));
  return true;
}

bool GtkShell::is_window_visible(std::string_view label) const {
  auto* w = impl_->find(label);
  return w != nullptr && gtk_widget_get_visible(w->window);
}

bool GtkShell::is_window_focused(std::string_view label) const {
  auto* w = impl_->find(label);
  return w != nullptr && impl_->has_focus(*w);
}

std::string GtkShell::focused_window() const {
  for (const auto& [label, w] : impl_->windows) {
    if (impl_->has_focus(*w)) return label;
  }
  return {};
}

void GtkShell::emit(std::string_view label, std::string_view event, const Json& payload) {
  impl_->emit(label, event, payload);
}

void GtkShell::set_menu(Menu menu, MenuHandler on_item) {
  impl_->menu = std::move(menu);
  impl_->on_menu_item = std::move(on_item);
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) { impl_->on_window_event = std::move(handler); }

void GtkShell::set_command_handler(CommandHandler handler) { impl_->on_command = std::move(handler); }

Status GtkShell::clipboard_write_text(const std::string& text) {
  return call_on_main([this, &text]() -> Status {
    if (impl_->stopped) return fail("the application is closing");
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);
    return {};
  });
}

namespace {

struct DialogWait {
  std::promise<Result<std::optional<std::string>>> promise;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<DialogWait*>(data);
  std::optional<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GString_ path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (path == nullptr) {
      wait->promise.set_value(fail("the picked file is not a local path"));
      g_object_unref(dialog);
      return;
    }
    picked = std::string(path.get());
  }
  wait->promise.set_value(std::move(picked));
  g_object_unref(dialog);
}

}  // namespace

Result<std::optional<std::string>> GtkShell::pick_path(const FileDialogRequest& request) {
  if (on_main_thread()) return fail("file dialogs cannot be waited for on the main thread");
  auto wait = std::make_shared<DialogWait>();
  auto answer = wait->promise.get_future();
  post([this, request, wait] {
    if (impl_->stopped) {
      wait->promise.set_value(std::optional<std::string>{});
      return;
    }
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (request.mode == FileDialogRequest::Mode::Save) {
      action = GTK_FILE_CHOOSER_ACTION_SAVE;
      accept = "_Save";
    } else if (request.mode == FileDialogRequest::Mode::Folder) {
      action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      accept = "_Select";
    }
    GtkWindow* parent = nullptr;
    for (const auto& [label, w] : impl_->windows) {
      if (Impl::has_focus(*w)) parent = GTK_WINDOW(w->window);
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (request.mode == FileDialogRequest::Mode::Save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (request.default_name) gtk_file_chooser_set_current_name(chooser, request.default_name->c_str());
    }
    if (!request.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter_name.value_or("").c_str());
      for (const auto& ext : request.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // The shared state stays alive until the response has been handled.
    auto* holder = new std::shared_ptr<DialogWait>(wait);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), holder->get(),
                          [](gpointer, GClosure*) {}, static_cast<GConnectFlags>(0));
    g_object_set_data_full(G_OBJECT(dialog), "tabulo-wait", holder,
                           [](gpointer p) { delete static_cast<std::shared_ptr<DialogWait>*>(p); });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

}  // namespace tabulo
