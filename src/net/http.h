#pragma once
// One outbound HTTP request with libcurl, read whole: a new easy handle per call, no redirects followed, the
// allowed protocols chosen by the caller (https in production; plain http only where a test points a client
// at a loopback server), one overall time limit covering the whole body. The assistant's provider calls and
// the ChatGPT account's calls both go through here, each with its own checks and wording around it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

// Each outbound request's overall limit.
inline constexpr std::chrono::seconds kHttpTimeLimit{180};

// Header lines in the order they are sent: name, value.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct NetRequest {
  std::string method = "GET";  // GET, POST or another verb sent as given
  std::string url;
  HttpHeaders headers;  // sent in this order, after libcurl's Host line
  std::optional<std::string> body;                           // a POST without one sends an empty body
  std::chrono::milliseconds time_limit = kHttpTimeLimit;
  bool allow_http = false;       // plain http besides https
  bool suppress_accept = false;  // no Accept line of libcurl's own
};

struct NetResponse {
  enum class Kind {
    NoResponse,  // connection, TLS or time-out failure before a status arrived
    BodyFailed,  // a status arrived, but reading the body failed
    Ok,
  };
  Kind kind = Kind::NoResponse;
  long status = 0;
  std::string body;                       // raw bytes
  std::optional<std::string> request_id;  // the "x-request-id" header as received
  std::string error;                      // the client's error text when not Ok
};

// Sends the request as given; header names and values must have passed is_safe_header_text() first.
NetResponse net_send(const NetRequest& request);

// Whether a header name or value may be sent: no control characters other than horizontal tab. libcurl sends
// header lines as given, so a CR or LF would start a header of its own.
bool is_safe_header_text(std::string_view text);

}  // namespace tabulo
