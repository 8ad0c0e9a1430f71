/*
 * Holds the providers' addresses in one process-wide record behind a mutex; readers receive a copy
 * made under the lock, so a later override leaves a record already taken unchanged.
 */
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

}  // namespace tabulo
