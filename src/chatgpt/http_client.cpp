#include "chatgpt/http_client.h"

#include "chatgpt/chatgpt_config.h"
#include "net/http.h"

namespace tabulo {

HttpResult http_send(const HttpCall& call) {
  HttpResult result;
  for (const auto& [k, v] : call.headers) {
    if (!is_safe_header_text(k) || !is_safe_header_text(v)) {
      result.error = "header value contains a control character";
      return result;
    }
  }
  const ChatGptConfig cfg = chatgpt_config();
  NetRequest request;
  request.method = call.method;
  request.url = call.url;
  request.headers = call.headers;
  request.body = call.body;
  request.time_limit = cfg.http_timeout;
  request.allow_http = cfg.signin_origin.starts_with("http://") || cfg.api_base.starts_with("http://");
  NetResponse reply = net_send(request);
  result.status = reply.status;
  result.request_id = std::move(reply.request_id);
  result.error = std::move(reply.error);
  switch (reply.kind) {
    case NetResponse::Kind::NoResponse: result.kind = HttpResult::Kind::NoResponse; break;
    case NetResponse::Kind::BodyFailed: result.kind = HttpResult::Kind::BodyFailed; break;
    case NetResponse::Kind::Ok:
      result.kind = HttpResult::Kind::Ok;
      result.body = std::move(reply.body);
      break;
  }
  return result;
}

}  // namespace tabulo
