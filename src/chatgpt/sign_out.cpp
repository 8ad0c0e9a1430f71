/*
 * Signs the account out: asks the sign-in server to revoke the refresh token, then clears the
 * local tokens whether or not that worked, and returns the text to show. The token lock is held
 * throughout, retries and pauses included, so no refresh or sign-in can store tokens meanwhile.
 */
#include <thread>

#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/http_client.h"
#include "chatgpt/jwt.h"
#include "chatgpt/oauth_text.h"

namespace tabulo {

std::string chatgpt_sign_out(const std::filesystem::path& config_dir) {
  std::lock_guard lock(chatgpt_token_lock());
  const std::optional<Tokens> tokens = load_chatgpt_tokens();
  if (!tokens) {
    clear_chatgpt_tokens();
    return "Signed out";
  }
  const ChatGptConfig cfg = chatgpt_config();
  const Registration reg = read_chatgpt_file(config_dir);
  bool confirmed = false;

  auto discovery = fetch_discovery_document();
  // Empty when discovery fails or names no endpoint, and emptied again unless it starts with the
  // sign-in origin plus a slash; the slash rules out a longer host name that begins the same way.
  std::optional<std::string> endpoint;
  if (discovery.ok() && discovery->is_object()) {
    auto it = discovery->find("revocation_endpoint");
    if (it != discovery->end() && it->is_string()) endpoint = it->get<std::string>();
  }
  // The refresh token goes only to the sign-in server itself, as the key set does.
  if (endpoint && endpoint->rfind(cfg.signin_origin + "/", 0) != 0) endpoint.reset();

  if (endpoint) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      NetRequest call;
      call.method = "POST";
      call.url = *endpoint;
      call.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
      call.body = form_body({{"token", tokens->refresh_token},
                             {"token_type_hint", "refresh_token"},
                             {"client_id", reg.client_id.value_or("")}});
      NetResponse r = http_send(call);
      if (r.kind != NetResponse::Kind::NoResponse && r.status >= 200 && r.status <= 299) {
        confirmed = true;
        break;
      }
      // A 4xx answer is final. No response or another status is tried again, after one
      // revoke_pause and then two, with no pause after the third attempt.
      if (r.kind != NetResponse::Kind::NoResponse && r.status >= 400 && r.status <= 499) break;
      if (attempt < 3) std::this_thread::sleep_for(cfg.revoke_pause * attempt);
    }
  }
  clear_chatgpt_tokens();
  return confirmed ? "Signed out of ChatGPT"
                   : "Signed out locally. Remote revocation wasn’t confirmed — you can disconnect Tabulo in ChatGPT "
                     "Settings.";
}

}  // namespace tabulo
