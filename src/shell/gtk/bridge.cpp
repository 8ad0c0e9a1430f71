// The page's bridge on the "ipc:" scheme: POST ipc://localhost/<command> calls an application command,
// POST ipc://localhost/shell/<operation> one of the shell's own operations; the reply is the result's JSON
// (200) or the error message as a JSON string (400). Events travel the other way as function calls into the
// page.
//
// Large replies: WebKit carries a scheme response's body to the page in small pieces, which for a reply of
// megabytes costs more than the page's own parse of it. When the page's call names a reply token (a random
// text of its own, one per call) and a successful reply is large, the reply text goes to the page as string
// arguments of calls to the page's reply receiver (a few pieces, in order), bound to that token; the scheme
// request is then answered 202 with no body once the receiver has taken every piece, so the page's call
// completes with the whole text. The receiver is the page bundle's own, fixed before anything else runs; only
// the application's page (the view must show it) is ever called. When the receiver does not take a piece (no
// such call waiting, the page reloaded), the whole reply goes the ordinary way.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/gtk/shell_impl.h"
#include "util/utf8.h"

namespace tabulo {

namespace {

// Bodies smaller than this are parsed on the main thread; larger ones on a worker.
constexpr std::size_t kInlineParseLimit = 64 * 1024;
// The page's shell operations travel as ipc://localhost/shell/<operation>.
constexpr std::string_view kShellPathPrefix = "/shell/";
// The request header naming the page's reply token, and the replies that go to its receiver instead of the
// response body: those of at least this many bytes (below about 300 KB the body is as fast or faster).
constexpr const char* kReplyTokenHeader = "X-Tabulo-Reply";
constexpr std::size_t kDirectReplyMin = 512 * 1024;
// Such a reply goes in calls of at most this many bytes each: WebKit converts one piece in the shell's process
// while the page's process takes in the one before (in one piece, 20 MB arrive about a fifth slower).
constexpr std::size_t kDirectReplyPiece = 4 * 1024 * 1024;

// A token as the page makes them: 16 to 64 letters, digits and hyphens.
bool is_valid_reply_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 64) return false;
  for (const char c : token) {
    if (!g_ascii_isalnum(c) && c != '-') return false;
  }
  return true;
}

bool is_valid_event_name(std::string_view name) { return is_valid_window_label(name); }

GRef<SoupMessageHeaders> reply_headers() {
  auto headers = GRef<SoupMessageHeaders>::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", kPageOrigin);
  return headers;
}

void reply(WebKitURISchemeRequest* request, bool ok, std::string json) {
  auto headers = reply_headers();
  soup_message_headers_append(headers.get(), "Content-Type", "application/json");
  finish_scheme_request(request, ok ? 200 : 400, ok ? "OK" : "Bad Request", "application/json",
                        bytes_from_string(std::move(json)), std::move(headers));
}

void refuse(WebKitURISchemeRequest* request, int status, const std::string& message) {
  finish_scheme_request(request, status, "Forbidden", "application/json", bytes_from_string(to_compact(Json(message))),
                        reply_headers());
}

Json parse_args(const std::string& bytes) {
  if (bytes.empty()) return Json::object();
  Json args = Json::parse(bytes, nullptr, false);
  if (args.is_discarded()) return Json(nullptr);  // read by the command as "not an object"
  return args;
}

using BridgeCall = GtkShell::Impl::BridgeCall;

void on_body_read(GObject* source, GAsyncResult* result, gpointer data);

// Reads the next part of the body; the call travels with the read and comes back in on_body_read.
void read_more(std::unique_ptr<BridgeCall> call) {
  GInputStream* body = call->body.get();
  char* buffer = call->buffer.data();
  const std::size_t size = call->buffer.size();
  g_input_stream_read_async(body, buffer, size, G_PRIORITY_DEFAULT, nullptr, &on_body_read,
                            hand_over(std::move(call)));
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto call = take_back<BridgeCall>(data);
  GError* raw_error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
  GErrorPtr error(raw_error);
  if (n < 0) {
    reply(call->request.get(), false,
          to_compact(Json(std::string("could not read the request: ") + error_message(error, ""))));
    return;
  }
  if (n > 0) {
    call->bytes.append(call->buffer.data(), static_cast<std::size_t>(n));
    read_more(std::move(call));
    return;
  }
  GtkShell::Impl& shell = call->shell;
  shell.dispatch(std::move(call));
}

}  // namespace

void GtkShell::Impl::on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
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
      !g_str_has_prefix(uri, kBridgeBase) || path == nullptr) {
    refuse(request, 403, "request refused");
    return;
  }
  if (method == nullptr || std::strcmp(method, "POST") != 0) {
    refuse(request, 405, "only POST is accepted");
    return;
  }

  auto call = std::make_unique<BridgeCall>(*self, GRef<WebKitURISchemeRequest>::retain(request), w->label);
  const std::string_view p(path);
  if (p.substr(0, kShellPathPrefix.size()) == kShellPathPrefix) {
    call->shell_op = true;
    call->name = std::string(p.substr(kShellPathPrefix.size()));
  } else {
    call->name = std::string(p.substr(1));
  }
  if (const char* token = soup_message_headers_get_one(in, kReplyTokenHeader);
      token != nullptr && is_valid_reply_token(token)) {
    call->reply_token = token;
  }
  call->body = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!call->body) {
    self->dispatch(std::move(call));
    return;
  }
  read_more(std::move(call));
}

// The body is read: parse it (large bodies on a worker) and make the call on the main thread.
void GtkShell::Impl::dispatch(std::unique_ptr<BridgeCall> call) {
  if (auto deep = json_nesting_error(call->bytes)) {
    reply(call->request.get(), false, to_compact(Json("invalid args: " + *deep)));
    return;
  }
  if (call->bytes.size() < kInlineParseLimit) {
    Json args = parse_args(call->bytes);
    make_call(std::move(call), std::move(args));
    return;
  }
  const std::uint64_t id = next_call++;
  std::string bytes = std::move(call->bytes);
  parsing.emplace(id, std::move(call));
  parsers.spawn([this, id, bytes = std::move(bytes)] {
    Json args = parse_args(bytes);
    post([this, id, args = std::move(args)]() mutable {
      if (stopped) return;
      auto it = parsing.find(id);
      if (it == parsing.end()) return;
      auto parsed = std::move(it->second);
      parsing.erase(it);
      make_call(std::move(parsed), std::move(args));
    });
  });
}

void GtkShell::Impl::make_call(std::unique_ptr<BridgeCall> call, Json args) {
  if (stopped) return;
  if (call->shell_op) {
    auto result = shell_operation(call->label, call->name, args);
    reply(call->request.get(), result.ok(), to_compact(result.ok() ? result.value() : Json(result.error())));
    return;
  }
  if (!on_command) {
    reply(call->request.get(), false, to_compact(Json("Command " + call->name + " not found")));
    return;
  }
  const std::uint64_t id = next_call++;
  awaiting_reply.emplace(id, AwaitedReply{std::move(call->request), std::move(call->reply_token)});
  on_command(std::move(call->name), std::move(args), [this, id](CommandReply r) {
    // Any thread: the reply is finished on the main thread; the main thread never waits for it.
    post([this, id, r = std::move(r)]() mutable {
      if (stopped) return;
      auto it = awaiting_reply.find(id);
      if (it == awaiting_reply.end()) return;
      AwaitedReply awaited = std::move(it->second);
      awaiting_reply.erase(it);
      finish_reply(std::move(awaited.request), awaited.token, r.ok, std::move(r.json));
    });
  });
}

namespace {

// A reply on its way to the page's receiver, in pieces; the whole text stays here for the ordinary way back.
struct DirectReply {
  GRef<WebKitURISchemeRequest> request;
  std::string text;
  std::size_t pieces = 0;
  std::size_t answered = 0;
  bool all_taken = true;
};

struct DirectPiece {
  std::shared_ptr<DirectReply> reply;
};

void on_piece_received(GObject* source, GAsyncResult* result, gpointer data) {
  auto piece = take_back<DirectPiece>(data);
  DirectReply& direct = *piece->reply;
  GError* raw_error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
  GErrorPtr error(raw_error);
  const bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (!taken) direct.all_taken = false;
  if (++direct.answered < direct.pieces) return;
  if (direct.all_taken) {
    finish_scheme_request(direct.request.get(), 202, "Accepted", "application/json",
                          GRef<GBytes>::adopt(g_bytes_new_static("", 0)), reply_headers());
    return;
  }
  reply(direct.request.get(), true, std::move(direct.text));
}

}  // namespace

void GtkShell::Impl::finish_reply(GRef<WebKitURISchemeRequest> request, const std::string& token, bool ok,
                                  std::string json) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request.get());
  const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  // A string value holds UTF-8 without NUL: a reply that is not (none of ours) goes as the body.
  if (!ok || token.empty() || json.size() < kDirectReplyMin || find_by_view(view) == nullptr || shown == nullptr ||
      !g_str_has_prefix(shown, kPageBase) || json.find('\0') != std::string::npos || !is_valid_utf8(json)) {
    reply(request.get(), ok, std::move(json));
    return;
  }
  auto direct = std::make_shared<DirectReply>();
  direct->request = std::move(request);
  direct->text = std::move(json);
  const std::string_view text = direct->text;
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + kDirectReplyPiece);
    // Pieces end between characters (a string value holds whole UTF-8 sequences).
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  direct->pieces = pieces.size();
  for (const auto piece : pieces) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "token", g_variant_new_string(token.c_str()));
    auto* copy = static_cast<char*>(g_malloc(piece.size() + 1));
    std::memcpy(copy, piece.data(), piece.size());
    copy[piece.size()] = '\0';
    g_variant_builder_add(&builder, "{sv}", "text",
                          g_variant_new_from_data(G_VARIANT_TYPE_STRING, copy, piece.size() + 1, TRUE, g_free, copy));
    webkit_web_view_call_async_javascript_function(
        view, "return typeof window.__tabuloReply === 'function' && window.__tabuloReply(token, text) === true;", -1,
        g_variant_builder_end(&builder), nullptr, nullptr, nullptr, &on_piece_received,
        hand_over(std::make_unique<DirectPiece>(DirectPiece{direct})));
  }
}

// The shell operations a page may call; everything else is refused.
Result<Json> GtkShell::Impl::shell_operation(const std::string& label, const std::string& op, const Json& args) {
  auto text_arg = [&](const char* key) -> Result<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
      return fail("invalid args `" + std::string(key) + "` for command `" + op + "`: expected a string");
    }
    return args[key].get<std::string>();
  };
  // Granted by the window's spec, which the application wrote.
  const Window* caller = find(label);
  if (caller == nullptr || !caller->spec.page_operations) return fail("Command " + op + " not allowed by ACL");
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

void GtkShell::Impl::emit(std::string_view label, std::string_view event, const Json& payload) {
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
      w->view, "if (typeof window.__tabuloShellEvent === 'function') window.__tabuloShellEvent(event, payload);", -1,
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tabulo
