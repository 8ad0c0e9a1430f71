#include "ai/endpoints.h"

#include <mutex>

namespace tabulo {
namespace {

std::mutex g_mutex;
AiEndpoints g_endpoints;

}  // namespace

AiEndpoints ai_endpoints() {
  std::lock_guard lock(g_mutex);
  return g_endpoints;
}

void set_ai_endpoints_for_tests(std::string anthropic_origin, std::string openai_base) {
  std::lock_guard lock(g_mutex);
  if (!anthropic_origin.empty()) g_endpoints.anthropic_origin = std::move(anthropic_origin);
  if (!openai_base.empty()) g_endpoints.openai_base = std::move(openai_base);
  g_endpoints.allow_loopback_http = true;
}

std::string url_host(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace tabulo
