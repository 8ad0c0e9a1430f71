#pragma once
// One HTTPS POST with libcurl, read whole: a new easy handle per call, no redirects, https only (plain http
// only to a loopback test server that the test executables configured), and one overall time limit.

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace tabulo {

inline constexpr std::chrono::seconds kHttpTimeLimit{180};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpPost {
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order, after libcurl's own Host line
  std::string body;
  std::chrono::milliseconds time_limit = kHttpTimeLimit;
  // Lets a test server on a loopback address be reached over plain http.
  bool allow_loopback_http = false;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// `before_response`: nothing came back (no connection, TLS, time limit before the status line, or a header
// value refused before sending); otherwise the body could not be read whole. `message` is the client's text.
struct HttpFailure {
  bool before_response = true;
  std::string message;
};

std::variant<HttpReply, HttpFailure> http_post(const HttpPost& request);

// Whether a header value may be sent: no control characters other than horizontal tab. libcurl sends
// values as given, so a CR or LF in a key would start a header of its own.
bool is_safe_header_value(std::string_view value);

}  // namespace tabulo
