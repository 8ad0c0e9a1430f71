#pragma once
// One outbound HTTP request per client, as the account's calls make them: libcurl, no redirects followed,
// https only (plain http only while a test points the settings at a loopback server), the configured overall
// time limit covering the whole body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "util/url.h"

namespace tabulo {

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::optional<std::string> body;                           // form or JSON text; its type goes in `headers`
};

struct HttpResult {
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

HttpResult http_send(const HttpCall& call);


}  // namespace tabulo
