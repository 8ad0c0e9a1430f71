/*
 * Keeps one process-wide set of account settings behind a mutex and hands out copies, so a
 * caller's values stay the same when the settings are replaced. Command-line options change such a
 * copy and store it back. Time comes from the configured clock, or from the system when none is
 * set.
 */
#include "chatgpt/chatgpt_config.h"

#include <charconv>
#include <cstring>
#include <mutex>

namespace tabulo {
namespace {

std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}
ChatGptConfig& config_storage() {
  static ChatGptConfig c;
  return c;
}

std::uint64_t system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count would wrap to a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

ChatGptConfig chatgpt_config() {
  std::lock_guard lock(config_mutex());
  return config_storage();
}

std::uint64_t chatgpt_now() {
  std::function<std::uint64_t()> clock;
  {
    // Only the copying is locked: a clock that itself reads the settings would otherwise block on
    // the mutex this thread already holds.
    std::lock_guard lock(config_mutex());
    clock = config_storage().clock;
  }
  return clock ? clock() : system_now();
}

void set_chatgpt_config_for_tests(ChatGptConfig config) {
  std::lock_guard lock(config_mutex());
  config_storage() = std::move(config);
}

int apply_chatgpt_test_option(int argc, char** argv, int index, std::string& error) {
  const char* name = argv[index];
  const bool known = std::strcmp(name, "--signin-origin") == 0 || std::strcmp(name, "--openai-base") == 0 ||
                     std::strcmp(name, "--signin-port") == 0;
  // An unchanged index tells the caller that the argument was not consumed.
  if (!known) return index;
  if (index + 1 >= argc) {
    error = std::string(name) + " needs a value";
    return -1;
  }
  const std::string value = argv[index + 1];
  ChatGptConfig c = chatgpt_config();
  if (std::strcmp(name, "--signin-origin") == 0) {
    c.signin_origin = value;
  } else if (std::strcmp(name, "--openai-base") == 0) {
    c.api_base = value;
  } else {
    int port = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    // The number must fill the whole value: "80a" stops at the "a" and is refused, as is 70000 for
    // its range.
    if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
      error = "invalid --signin-port: " + value;
      return -1;
    }
    c.preferred_port = port;
  }
  set_chatgpt_config_for_tests(std::move(c));
  return index + 2;
}

}  // namespace tabulo
