#pragma once
// The account's three records: the registration in chatgpt.json (no secret), the tokens in the credential
// store under "ai:chatgpt", and the access token in memory; and the status summary made from them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace tabulo {

struct Registration {
  std::string host_id;
  std::optional<std::string> client_id;
  std::optional<std::string> email;
  bool welcomed = false;
};

struct Tokens {
  std::string refresh_token;
  std::string scopes;
  std::string subject;
  std::optional<std::string> email;
};

struct ChatGptStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  bool plan_usage = false;
  bool show_welcome = false;
};

inline constexpr std::size_t kMaxTokensBytes = 1200;

// File forms. Parsing is strict (json/strict_read.h); a wrong type, a missing required key or a key given
// twice is an error.
std::string registration_text(const Registration& r);  // pretty, two-space indent, no final newline
Result<Registration> parse_registration(std::string_view text);
std::string tokens_text(const Tokens& t);  // compact
Result<Tokens> parse_tokens(std::string_view text);
Json status_json(const ChatGptStatus& s);

// The registration of `config_dir`/chatgpt.json; never fails. A missing file, or a file with an empty
// host_id, gets a new host_id, written at once. A file that cannot be read or parsed is moved aside to
// chatgpt.json.bad before the fresh record is written, so nothing the user had is silently lost.
Registration read_chatgpt_file(const std::filesystem::path& config_dir);
// Writes chatgpt.tmp and renames it over chatgpt.json; failures are ignored.
void write_chatgpt_file(const std::filesystem::path& config_dir, const Registration& r);
void mark_chatgpt_welcomed(const std::filesystem::path& config_dir);

std::optional<Tokens> load_chatgpt_tokens();
Status save_chatgpt_tokens(const Tokens& t);
// Deletes the stored tokens and forgets the cached access token (its expiry is kept).
void clear_chatgpt_tokens();

struct TokenCacheCopy {
  std::optional<std::string> access_token;
  std::uint64_t expires_at = 0;
};
void cache_access_token(const std::string& token, std::uint64_t lifetime_seconds);
TokenCacheCopy cached_access_token();

// Whether one of the whitespace-separated words of `scopes` is the plan scope.
bool scopes_grant_plan_usage(std::string_view scopes);
ChatGptStatus load_chatgpt_status(const std::filesystem::path& config_dir);

}  // namespace tabulo
