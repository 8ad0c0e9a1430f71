/*
 * Sends one provider request through net_send and sorts the outcome into a reply or a failure,
 * refusing unsuitable header values before any network use. The HTTP status is handed on unjudged,
 * so callers must check it themselves.
 */
#include "ai/http.h"

#include "ai/endpoints.h"
#include "net/http.h"

namespace tabulo {
namespace {

bool is_loopback_http(const std::string& url) {
  if (!url.starts_with("http://")) return false;
  const std::string host = url_host(url);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace

bool is_safe_header_value(std::string_view value) { return is_safe_header_text(value); }

std::variant<HttpReply, HttpFailure> http_post(const HttpPost& request) {
  for (const HttpHeader& h : request.headers) {
    if (!is_safe_header_value(h.value)) {
      return HttpFailure{true, "the value of the header `" + h.name + "` holds a control character"};
    }
  }
  NetRequest call;
  call.method = "POST";
  call.url = request.url;
  for (const HttpHeader& h : request.headers) call.headers.emplace_back(h.name, h.value);
  call.body = request.body;
  call.time_limit = request.time_limit;
  // Needs both the caller's flag and a loopback host; the flag alone does not open plain http to
  // other hosts.
  call.allow_http = request.allow_loopback_http && is_loopback_http(request.url);
  // The providers get exactly the headers of the route, without an Accept line of libcurl's own.
  call.suppress_accept = true;
  NetResponse reply = net_send(call);
  if (reply.kind != NetResponse::Kind::Ok) {
    // Only NoResponse counts as before the response; other failures mean that one had begun.
    return HttpFailure{reply.kind == NetResponse::Kind::NoResponse, std::move(reply.error)};
  }
  return HttpReply{reply.status, std::move(reply.body)};
}

}  // namespace tabulo
