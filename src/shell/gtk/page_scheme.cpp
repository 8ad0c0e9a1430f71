// The embedded page on the "tabulo:" scheme: the packed page files, decompressed once and kept, sent with
// the content security policy.

#include "shell/gtk/shell_impl.h"

namespace tabulo {

// The text moves to the heap before its address is taken, because a short string keeps its
// characters inside the object and a later move would change where they are.
GRef<GBytes> bytes_from_string(std::string&& text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  // Pointer and size are read ahead of the call below: arguments are evaluated in no fixed order,
  // and one of them moves `owned` away.
  const char* data = owned->data();
  const std::size_t size = owned->size();
  return GRef<GBytes>::adopt(
      g_bytes_new_with_free_func(data, size, &drop_handed_over<std::string>, hand_over(std::move(owned))));
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
                           const GRef<GBytes>& body, GRef<SoupMessageHeaders> headers) {
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes it over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Finds the page file for the request's path and answers 200 with it, or 404. An unknown path and
// a file that fails to decompress end in the same 404.
void GtkShell::Impl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GBytes* body = nullptr;
  const PageAsset* asset = nullptr;
  if (uri != nullptr && path != nullptr && g_str_has_prefix(uri, kPageBase)) {
    asset = find_page_asset(self->context.assets, path);
  }
  if (asset != nullptr) body = self->served_body(*asset);
  auto headers = GRef<SoupMessageHeaders>::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (body == nullptr) {
    // 9 is the length of the text without its terminator. The literal lives for the whole program,
    // so the bytes needn't copy it.
    const auto not_found = GRef<GBytes>::adopt(g_bytes_new_static("Not Found", 9));
    soup_message_headers_append(headers.get(), "Content-Type", "text/plain");
    finish_scheme_request(request, 404, "Not Found", "text/plain", not_found, std::move(headers));
    return;
  }
  const std::string mime(asset->mime_type);
  soup_message_headers_append(headers.get(), "Content-Type", mime.c_str());
  soup_message_headers_append(headers.get(), "Content-Security-Policy", self->context.content_security_policy.c_str());
  soup_message_headers_append(headers.get(), "Cache-Control", "no-cache");
  // `body` belongs to the `served` map, so the response takes a reference of its own.
  finish_scheme_request(request, 200, "OK", mime.c_str(), GRef<GBytes>::retain(body), std::move(headers));
}

// Returns a borrowed pointer that the `served` map owns; callers who keep it must add a reference.
// The first request for a path decompresses the file and later ones find it in the map.
GBytes* GtkShell::Impl::served_body(const PageAsset& asset) {
  auto it = served.find(asset.path);
  if (it != served.end()) return it->second.get();
  auto text = decompress_page_asset(asset);
  // A failure isn't stored, so the next request for the same path tries again.
  if (!text.ok()) return nullptr;
  return served.emplace(std::string(asset.path), bytes_from_string(std::move(text).value())).first->second.get();
}

}  // namespace tabulo
