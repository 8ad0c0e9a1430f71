#pragma once
// The sign-in redirect receiver: a listener on 127.0.0.1 that answers only the one request carrying the
// expected OAuth state on "/auth/callback", and an empty 400 to everything else.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tabulo {

using QueryParams = std::map<std::string, std::string>;

class LoopbackListener {
 public:
  LoopbackListener() = default;

  // 127.0.0.1:`preferred_port`, else any free port (also when `preferred_port` is 0). The system's text on
  // failure.
  static Result<LoopbackListener> bind(int preferred_port);

  int port() const { return port_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

struct CallbackTimedOut {};
struct CallbackAbandoned {};
struct CallbackFailed {
  std::string message;
};
using CallbackOutcome = std::variant<QueryParams, CallbackFailed, CallbackTimedOut, CallbackAbandoned>;

// Serves connections one after another until the callback with `state` arrives, accepting fails, or
// `deadline` passes. Each connection gets one read of at most 8192 bytes within `read_wait`. The listener
// is closed on every return.
CallbackOutcome wait_for_oauth_callback(LoopbackListener& listener, const std::string& state,
                                        std::chrono::steady_clock::time_point deadline,
                                        std::chrono::milliseconds read_wait);

// Ends every wait in progress at once (CallbackAbandoned), so that a process can exit without waiting out a
// sign-in the user left in the browser. Waits started later are not affected.
void abandon_oauth_waits();

QueryParams parse_query_pairs(std::string_view query);
std::string decode_query_component(std::string_view text);

// The two pages and the replies, exactly as sent.
extern const std::string_view kSignedInPage;
extern const std::string_view kNotCompletedPage;
extern const std::string_view kBadRequestReply;
std::string ok_reply(std::string_view page);

}  // namespace tabulo
