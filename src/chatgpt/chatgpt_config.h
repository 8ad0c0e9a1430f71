#pragma once
// The ChatGPT account's fixed settings: the sign-in server, the provider's API base, the help pages and the
// time limits. The shipped application always uses the production values below; nothing here is read from
// the environment. Test executables (the command runner, the end-to-end application, the test suites)
// replace them through set_chatgpt_config_for_tests() to point at a fake server on loopback and to shorten
// the waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tabulo {

inline constexpr const char* kChatGptSigninOrigin = "https://auth.openai.com";
inline constexpr const char* kChatGptApiBase = "https://api.openai.com/v1";

// Help pages the page may open in the browser: two exact addresses and three site prefixes.
inline constexpr const char* kChatGptUsageUrl = "https://chatgpt.com/settings/usage";
inline constexpr const char* kOpenAiApiKeysUrl = "https://platform.openai.com/api-keys";
inline constexpr const char* kOpenAiHelpPrefix = "https://help.openai.com/";
inline constexpr const char* kClaudePlatformPrefix = "https://platform.claude.com/";
inline constexpr const char* kAnthropicConsolePrefix = "https://console.anthropic.com/";

inline constexpr const char* kChatGptCallbackPath = "/auth/callback";
inline constexpr const char* kChatGptPlaceholderClient = "dynamic_agent_client";
inline constexpr const char* kChatGptScopes =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr const char* kChatGptPlanScope = "chatgpt.tokens.use.direct";
inline constexpr const char* kChatGptAppName = "Tabulo";
inline constexpr const char* kChatGptAccount = "ai:chatgpt";

struct ChatGptConfig {
  std::string signin_origin = kChatGptSigninOrigin;  // scheme and host, no trailing slash
  std::string api_base = kChatGptApiBase;            // origin followed by "/v1"
  int preferred_port = 1455;                         // 0: any free port
  std::chrono::milliseconds signin_wait{300'000};
  std::chrono::milliseconds receive_wait{5'000};
  std::chrono::milliseconds http_timeout{180'000};
  std::chrono::milliseconds revoke_pause{500};  // times the attempt number
  // Unix time in whole seconds; 0 before 1970.
  std::function<std::uint64_t()> clock;
};

// The settings in force (a copy: they may be replaced by tests between calls).
ChatGptConfig chatgpt_config();
// The current Unix time by the configured clock.
std::uint64_t chatgpt_now();
// Replaces the settings for the whole process. Test executables only.
void set_chatgpt_config_for_tests(ChatGptConfig config);

// Reads the test-only command-line options "--signin-origin URL", "--openai-base URL", "--signin-port N"
// from argv into the settings. Returns the index of the first argument it did not consume, or -1 with
// `error` set for a malformed value. Only test executables call it.
int apply_chatgpt_test_option(int argc, char** argv, int index, std::string& error);

}  // namespace tabulo
