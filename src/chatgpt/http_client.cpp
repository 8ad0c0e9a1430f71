/*
 * Sends an account request through the shared client after refusing unsuitable header text, with
 * the time limit and protocol rule taken from the settings.
 */
#include "chatgpt/http_client.h"

#include "chatgpt/chatgpt_config.h"

namespace tabulo {

NetResponse http_send(const NetRequest& call) {
  for (const auto& [k, v] : call.headers) {
    if (!is_safe_header_text(k) || !is_safe_header_text(v)) {
      NetResponse refused;
      refused.error = "header value contains a control character";
      return refused;
    }
  }
  const ChatGptConfig cfg = chatgpt_config();
  // Changed on a copy, because the settings override whatever limit and protocol choice the caller
  // made.
  NetRequest request = call;
  request.time_limit = cfg.http_timeout;
  request.allow_http = cfg.signin_origin.starts_with("http://") || cfg.api_base.starts_with("http://");
  NetResponse reply = net_send(request);
  // Only a whole reply's body counts.
  if (reply.kind != NetResponse::Kind::Ok) reply.body.clear();
  return reply;
}

}  // namespace tabulo
