#pragma once
// The providers' addresses. The shipped application uses the constants below and nothing else: they are
// never read from the environment or a file. Test and benchmark executables may point the assistant at a
// local fake (http://127.0.0.1:PORT) through set_ai_endpoints_for_tests().

#include <string>
#include <string_view>
#include "util/url.h"

namespace tabulo {

inline constexpr std::string_view kAnthropicOrigin = "https://api.anthropic.com";
inline constexpr std::string_view kOpenaiApiBase = "https://api.openai.com/v1";

struct AiEndpoints {
  std::string anthropic_origin{kAnthropicOrigin};
  std::string openai_base{kOpenaiApiBase};
  // Only a test override may use plain http, and only to a loopback address.
  bool allow_loopback_http = false;
};

AiEndpoints ai_endpoints();

// For the command runner, the end-to-end test executable and tests: replaces the addresses for the whole
// process. An empty text keeps the production value of that endpoint.
void set_ai_endpoints_for_tests(std::string anthropic_origin, std::string openai_base);


}  // namespace tabulo
