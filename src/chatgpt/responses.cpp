/*
 * Sends one request to the ChatGPT plan route and turns the reply into a ResponsesOutcome.
 * chatgpt_responses_call posts the body and handles transport failures and statuses from 400 up; a
 * lower status hands the complete text to read_response_stream, which walks its server-sent events
 * until one of them settles the result. Errors the service reports are worded by
 * plan_route_error_message and append_request_id, and their code and param are kept for the
 * caller.
 */
#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/http_client.h"
#include "json/strict_read.h"
#include "util/utf8.h"

namespace tabulo {
namespace {

std::string string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into obj and lasts only as long as it does. Null covers both a missing key and
// an obj that is no object, so lookups stay well defined on replies of an unexpected shape.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Accepts printable ASCII and tabs; a line break or a byte such as 0xE9 makes the caller leave the
// id out of its messages.
bool printable_request_id(const std::string& id) {
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

ResponsesOutcome failure(std::string message, std::string code = {}, std::string param = {}) {
  ResponsesOutcome o;
  o.message = std::move(message);
  o.code = std::move(code);
  o.param = std::move(param);
  return o;
}

}  // namespace

std::string append_request_id(const std::string& message, const std::string& request_id) {
  if (request_id.empty()) return message;
  return message + "\n(request id " + request_id + ")";
}

// A known code wins over the status, which decides only when the code is none of these. Status 500
// with code "busy" and detail "later" gives "ChatGPT plan request failed (500, busy): later";
// without a code the comma goes too.
std::string plan_route_error_message(const std::string& code, const std::string& detail, std::uint16_t status) {
  if (code == "subscription_sharing_invalid_user") {
    return "ChatGPT rejected the session. Sign in again with “Continue with ChatGPT”.";
  }
  if (code == "subscription_sharing_user_not_eligible") {
    return "This ChatGPT account isn’t eligible to use its plan in other apps.";
  }
  if (code == "subscription_sharing_user_unavailable" || code == "subscription_sharing_usage_unavailable") {
    return "ChatGPT plan usage is temporarily unavailable. Try again in a moment.";
  }
  if (code == "subscription_sharing_usage_limit_exceeded") {
    return std::string("ChatGPT plan usage limit reached. Manage usage at ") + kChatGptUsageUrl;
  }
  if (code == "subscription_sharing_unsupported_capability") {
    return "This request uses a feature the ChatGPT plan route doesn’t support: " + detail;
  }
  if (status == 401) return "ChatGPT sign-in is no longer valid (401). Sign in again.";
  if (status == 403) return "ChatGPT plan usage isn’t allowed here (403): " + detail;
  return "ChatGPT plan request failed (" + std::to_string(status) + (code.empty() ? "" : ", " + code) + "): " + detail;
}

ResponsesOutcome read_response_stream(std::string_view body, std::uint16_t status, const std::string& request_id) {
  std::string text;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? body.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only data lines count, and each must hold a whole event; event names, comments and blank
    // lines are passed over. A payload that is not JSON, such as [DONE], is skipped below rather
    // than ending the read.
    if (line.substr(0, 5) != "data:") continue;
    auto event = read_strict_json_value(trim_unicode_whitespace(line.substr(5)), {.skip_byte_order_mark = true});
    if (!event.ok()) continue;
    const Json& e = event.value();
    const std::string type = string_member(e, "type");
    if (type == "response.output_text.delta") {
      text += string_member(e, "delta");
    } else if (type == "response.completed") {
      // The text is what the deltas added up to, not a copy taken from this event, and nothing
      // after this event is read.
      ResponsesOutcome o;
      o.ok = true;
      o.text = std::move(text);
      if (const Json* response = member(e, "response")) o.model = string_member(*response, "model");
      return o;
    } else if (type == "response.incomplete") {
      std::string reason = "unknown reason";
      if (const Json* response = member(e, "response")) {
        if (const Json* details = member(*response, "incomplete_details")) {
          if (const Json* r = member(*details, "reason"); r != nullptr && r->is_string())
            reason = r->get<std::string>();
        }
      }
      // The partial text collected so far is dropped; the caller gets only the reason.
      return failure(append_request_id("The response was incomplete (" + reason + ").", request_id));
    } else if (type == "error" || type == "response.failed") {
      // An error object inside response is preferred, then a top-level error member. With neither,
      // err is a null value, for which the helpers find nothing, and the detail becomes "request
      // failed".
      const Json* error = nullptr;
      if (const Json* response = member(e, "response")) {
        if (const Json* inner = member(*response, "error"); inner != nullptr && inner->is_object()) error = inner;
      }
      if (error == nullptr) error = member(e, "error");
      const Json empty;
      const Json& err = error ? *error : empty;
      const std::string code = string_member(err, "code");
      const std::string param = string_member(err, "param");
      const Json* message = member(err, "message");
      const std::string detail = message && message->is_string() ? message->get<std::string>() : "request failed";
      return failure(append_request_id(plan_route_error_message(code, detail, status), request_id), code, param);
    }
  }
  return failure(append_request_id("The stream ended before the response completed.", request_id));
}

ResponsesOutcome chatgpt_responses_call(const std::string& access_token, const Json& body) {
  const ChatGptConfig cfg = chatgpt_config();
  NetRequest call;
  call.method = "POST";
  call.url = cfg.api_base + "/responses";
  call.headers = {{"authorization", "Bearer " + access_token},
                  {"accept", "text/event-stream"},
                  {"content-type", "application/json"}};
  call.body = to_compact(body);
  NetResponse r = http_send(call);
  if (r.kind == NetResponse::Kind::NoResponse) {
    return failure("Could not reach " + url_host(cfg.api_base) + ": " + r.error);
  }
  // A body that broke off is not used, even in part, whatever the status was.
  if (r.kind == NetResponse::Kind::BodyFailed) return failure(r.error);
  const std::string request_id = r.request_id && printable_request_id(*r.request_id) ? *r.request_id : "";
  const std::string text = utf8_lossy(r.body);
  const auto status = static_cast<std::uint16_t>(r.status);
  if (r.status >= 400) {
    auto parsed = read_strict_json_value(text, {.skip_byte_order_mark = true});
    const Json value = parsed.ok() ? parsed.value() : Json(nullptr);
    const Json* error = member(value, "error");
    const Json empty;
    const Json& err = error ? *error : empty;
    const std::string code = string_member(err, "code");
    const std::string param = string_member(err, "param");
    const Json* message = member(err, "message");
    // A body without a usable message, such as an HTML page from a proxy, is passed on whole as
    // the detail.
    const std::string detail = message && message->is_string() ? message->get<std::string>() : text;
    ResponsesOutcome o =
        failure(append_request_id(plan_route_error_message(code, detail, status), request_id), code, param);
    return o;
  }
  return read_response_stream(text, status, request_id);
}

}  // namespace tabulo
