#include "ai/keys.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "files/tool_search.h"
#include "profiles/credentials.h"
#include "util/child_process.h"
#include "util/utf8.h"

namespace tabulo {

const char* const kAntNotInstalled =
    "Anthropic's `ant` CLI isn't installed. Install it and run `ant auth login` once (or use an API key instead).";

namespace {

constexpr const char* kNotSignedIn =
    "Not signed in to Anthropic. Click \xE2\x80\x9CSign in with Anthropic\xE2\x80\x9D (runs `ant auth login`).";

// How long the identity check may take: a foreign `ant` (a JVM start) must not hold the settings up long.
constexpr std::chrono::seconds kAntProbeLimit{10};
constexpr std::chrono::seconds kAntTokenLimit{180};

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return {};
  return v;
}

// The places `ant` may be, in order: the outside-tool search's folders (PATH, then the usual install
// folders; only absolute ones can hold a candidate here), then the per-user folders under HOME.
std::vector<std::string> ant_candidates() {
  std::vector<std::string> out;
  for (const std::string& folder : tool_candidate_folders(std::nullopt, env_text("PATH"))) {
    if (folder.starts_with('/')) out.push_back(folder + (folder.ends_with('/') ? "" : "/") + "ant");
  }
  const std::string home = env_text("HOME");
  for (const char* sub : {"/.local/bin", "/go/bin", "/.npm-global/bin"}) out.push_back(home + sub + "/ant");
  return out;
}

// Whether `word` (lower case) occurs in `text`, ignoring ASCII letter case.
bool contains_word(const std::string& text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < word.size() && match; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == word[k];
    }
    if (match) return true;
  }
  return false;
}

bool names_anthropic(const std::string& text) { return contains_word(text, "anthropic") || contains_word(text, "claude"); }

// Runs Anthropic's tool with its output captured: its environment is ours without ANTHROPIC_API_KEY (the tool
// would use it in place of the sign-in), and it is ended at the time limit.
Result<ChildOutcome> run_ant(const std::string& path, std::vector<std::string> args, std::chrono::milliseconds limit) {
  ChildCommand command;
  command.program = path;
  command.args = std::move(args);
  command.remove_env("ANTHROPIC_API_KEY");
  ChildOptions options;
  options.time_limit = limit;
  options.error_text = os_error_with_code;
  return run_child(command, options);
}

// Anthropic's tool names its maker or its API (Claude) in its help; Apache Ant and other programs called `ant`
// do not.
bool answers_as_anthropic_tool(const std::string& path) {
  auto ran = run_ant(path, {"--help"}, kAntProbeLimit);
  if (!ran.ok() || ran->timed_out) return false;
  return names_anthropic(ran->out) || names_anthropic(ran->err);
}

std::string trimmed_lossy(const std::string& bytes) {
  return std::string(trim_unicode_whitespace(utf8_lossy(bytes)));
}

}  // namespace

const char* provider_account(Provider provider) {
  return provider == Provider::Claude ? kAnthropicKeyAccount : kOpenaiKeyAccount;
}

std::optional<std::string> find_ant_cli() {
  // The verdict of each file is kept while the file stays the same, so a foreign `ant` (Apache Ant starts a
  // JVM) is asked once, not at every status check; a replaced or changed file is asked again.
  struct Identity {
    std::string path;
    dev_t dev;
    ino_t ino;
    off_t size;
    std::int64_t mtime_ns;
    auto operator<=>(const Identity&) const = default;
  };
  static std::mutex mutex;
  static std::map<Identity, bool> verdicts;
  for (const std::string& candidate : ant_candidates()) {
    struct stat st{};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const Identity id{candidate, st.st_dev, st.st_ino, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    std::optional<bool> known;
    {
      std::lock_guard lock(mutex);
      if (auto it = verdicts.find(id); it != verdicts.end()) known = it->second;
    }
    if (!known) {
      known = answers_as_anthropic_tool(candidate);
      std::lock_guard lock(mutex);
      verdicts[id] = *known;
    }
    if (*known) return utf8_lossy(candidate);
  }
  return std::nullopt;
}

AiKeyStatus ai_key_status() {
  AiKeyStatus status;
  status.ant_path = find_ant_cli();
  status.ant_installed = status.ant_path.has_value();
  status.claude_key = keychain_get(kAnthropicKeyAccount).has_value();
  status.openai_key = keychain_get(kOpenaiKeyAccount).has_value();
  return status;
}

Status ai_set_key(Provider provider, const std::string& key) {
  return keychain_set(provider_account(provider), std::string(trim_unicode_whitespace(key)));
}

void ai_clear_key(Provider provider) { keychain_delete(provider_account(provider)); }

Result<std::string> ai_ant_login(std::chrono::milliseconds time_limit) {
  const auto path = find_ant_cli();
  if (!path) return fail(kAntNotInstalled);
  auto ran = run_ant(*path, {"auth", "login"}, time_limit);
  if (!ran.ok()) return std::move(ran).take_error();
  if (ran->timed_out) return fail("Sign-in timed out after 5 minutes");
  std::string text = std::string(trim_unicode_whitespace(utf8_lossy(ran->out) + utf8_lossy(ran->err)));
  if (ran->exit_code() == 0) return text;
  if (text.empty()) return fail("ant auth login failed");
  return fail(std::move(text));
}

Result<std::string> ant_access_token() {
  const auto path = find_ant_cli();
  if (!path) return fail(kAntNotInstalled);
  auto ran = run_ant(*path, {"auth", "print-credentials", "--access-token"}, kAntTokenLimit);
  if (!ran.ok()) return std::move(ran).take_error();
  if (ran->timed_out) return fail(kNotSignedIn);
  std::string token = trimmed_lossy(ran->out);
  if (ran->exit_code() != 0 || token.empty()) return fail(kNotSignedIn);
  return token;
}

}  // namespace tabulo
