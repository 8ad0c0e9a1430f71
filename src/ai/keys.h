#pragma once
// The provider API keys in the credential store and Anthropic's command-line tool `ant`: what the settings
// show, storing and deleting a key, finding the tool and signing in to it.

#include <chrono>
#include <optional>
#include <string>

#include "ai/records.h"
#include "util/result.h"

namespace tabulo {

inline constexpr const char* kAnthropicKeyAccount = "ai:anthropic";
inline constexpr const char* kOpenaiKeyAccount = "ai:openai";

inline constexpr std::chrono::seconds kAntLoginTimeLimit{300};

extern const char* const kAntNotInstalled;

const char* provider_account(Provider provider);

// Which keys are stored and where the tool is; never fails (a failed read counts as no key).
AiKeyStatus ai_key_status();

// Stores the key trimmed of white space; an empty (or blank) key deletes the entry.
Status ai_set_key(Provider provider, const std::string& key);
// Deletes the entry; errors and a missing entry are ignored.
void ai_clear_key(Provider provider);

// The full path of Anthropic's `ant`: the first candidate on PATH, in the usual install folders, then in
// $HOME/.local/bin, $HOME/go/bin and $HOME/.npm-global/bin that exists and answers as Anthropic's tool.
// Another program of that name (Debian's `ant` is Apache Ant) does not count and is never run for sign-in.
std::optional<std::string> find_ant_cli();

// Runs `ant auth login` (without ANTHROPIC_API_KEY in its environment) for at most `time_limit`; replies with
// its output and error text joined and trimmed.
Result<std::string> ai_ant_login(std::chrono::milliseconds time_limit = kAntLoginTimeLimit);

// The access token that `ant auth print-credentials --access-token` prints, for the Anthropic route.
Result<std::string> ant_access_token();

}  // namespace tabulo
