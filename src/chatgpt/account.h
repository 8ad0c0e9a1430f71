#pragma once
// The account's operations: sign-in, access-token refresh, sign-out, the plan's model list, the Responses
// call and the help-page allow-list. Each runs on the calling command's thread and blocks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chatgpt/records.h"
#include "json/json.h"
#include "util/result.h"

namespace tabulo {

// Serialises refresh, the last steps of sign-in and sign-out against each other.
std::mutex& chatgpt_token_lock();

// The token endpoint's reply.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> scope;
};
// Strict decoding; the error is the client's decoding text.
Result<TokenResponse> parse_token_response(std::string_view body);

// Hands a URL to the user's browser: success or the system's error text.
using OpenBrowser = std::function<Status(const std::string& url)>;

// The whole sign-in through the browser and the loopback receiver; replies with the new status.
Result<ChatGptStatus> chatgpt_sign_in_flow(const std::filesystem::path& config_dir, const OpenBrowser& open_browser);

// A valid access token, refreshed at the token endpoint when the cached one is missing or about to expire.
Result<std::string> chatgpt_access_token(const std::filesystem::path& config_dir);

// Revokes the refresh token where the server allows it and forgets the tokens; never fails.
std::string chatgpt_sign_out(const std::filesystem::path& config_dir);

struct ChatGptModel {
  std::string id;
  std::string label;
};
std::optional<ChatGptModel> parse_model_entry(const Json& entry);
std::vector<ChatGptModel> filter_listed_models(const Json& entries);
Result<std::vector<ChatGptModel>> chatgpt_models(const std::filesystem::path& config_dir);

struct ResponsesOutcome {
  bool ok = false;
  std::string text;     // success
  std::string model;    // success
  std::string message;  // failure
  std::string code;
  std::string param;
};
std::string append_request_id(const std::string& message, const std::string& request_id);
std::string plan_route_error_message(const std::string& code, const std::string& detail, std::uint16_t status);
// Reads one buffered event-stream body (status below 400) into an outcome.
ResponsesOutcome read_response_stream(std::string_view body, std::uint16_t status, const std::string& request_id);
ResponsesOutcome chatgpt_responses_call(const std::string& access_token, const Json& body);

bool is_help_url_allowed(std::string_view url);

}  // namespace tabulo
