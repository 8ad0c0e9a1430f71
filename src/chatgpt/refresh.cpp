/*
 * Supplies an access token for the signed-in ChatGPT account and reads the token endpoint's
 * replies. chatgpt_access_token answers from the cache while that is fresh; otherwise it posts the
 * stored refresh token with the registered client id, saves what came back and fills the cache.
 * All of this runs under chatgpt_token_lock, which sign-in and sign-out also take around their
 * token changes. parse_token_response serves the code exchange at sign-in as well.
 */
#include <algorithm>
#include <array>

#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/http_client.h"
#include "chatgpt/oauth_text.h"
#include "json/strict_read.h"

namespace tabulo {

// std::mutex is not recursive, so code that already holds this lock must not call
// chatgpt_access_token or chatgpt_sign_out, which take it themselves.
std::mutex& chatgpt_token_lock() {
  static std::mutex lock;
  return lock;
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  auto parsed = read_strict_json_value(body, {.refuse_duplicate_keys = true});
  if (!parsed.ok()) return fail("error decoding response body: " + parsed.error());
  const Json& j = parsed.value();
  if (!j.is_object()) return fail("error decoding response body: expected an object");
  TokenResponse t;
  auto access = j.find("access_token");
  if (access == j.end()) return fail("error decoding response body: missing field `access_token`");
  if (!access->is_string()) return fail("error decoding response body: access_token is not a string");
  t.access_token = access->get<std::string>();
  for (auto [name, slot] : std::array<std::pair<const char*, std::optional<std::string>*>, 3>{
           {{"refresh_token", &t.refresh_token}, {"id_token", &t.id_token}, {"scope", &t.scope}}}) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("error decoding response body: ") + name + " is not a string");
    *slot = it->get<std::string>();
  }
  // 3600 passes, while -1, 3600.0 and the string "3600" are refused. Absent or null leaves the
  // lifetime to the caller, which assumes 3600.
  auto expires = j.find("expires_in");
  if (expires != j.end() && !expires->is_null()) {
    if (!expires->is_number_unsigned()) {
      return fail("error decoding response body: expires_in is not a non-negative integer");
    }
    t.expires_in = expires->get<std::uint64_t>();
  }
  return t;
}

Result<std::string> chatgpt_access_token(const std::filesystem::path& config_dir) {
  // Held across the network call, so callers that arrive during a refresh wait and can then use
  // the new cached token instead of sending the same refresh token again.
  std::lock_guard lock(chatgpt_token_lock());
  const TokenCacheCopy cached = cached_access_token();
  // The margin of 120 keeps a token from running out in use: with expires_at 1000 it still serves
  // at 879 (999 < 1000) and is renewed from 880 on.
  if (cached.access_token && chatgpt_now() + 120 < cached.expires_at) return *cached.access_token;

  std::optional<Tokens> tokens = load_chatgpt_tokens();
  if (!tokens) return fail("Not signed in with ChatGPT. Use “Continue with ChatGPT” in Settings → AI.");
  const Registration reg = read_chatgpt_file(config_dir);
  if (!reg.client_id) return fail("Missing ChatGPT client registration — sign in again");

  const ChatGptConfig cfg = chatgpt_config();
  NetRequest call;
  call.method = "POST";
  call.url = cfg.signin_origin + "/api/accounts/oauth/token";
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  call.body = form_body({{"grant_type", "refresh_token"},
                         {"client_id", *reg.client_id},
                         {"refresh_token", tokens->refresh_token},
                         {"resource", cfg.api_base}});
  NetResponse r = http_send(call);
  if (r.kind == NetResponse::Kind::NoResponse) {
    return fail("Could not reach " + url_host(cfg.signin_origin) + ": " + r.error);
  }
  if (r.status >= 200 && r.status <= 299) {
    if (r.kind != NetResponse::Kind::Ok) return fail(r.error);
    auto reply = parse_token_response(r.body);
    if (!reply.ok()) return std::move(reply).take_error();
    // The copy keeps the old refresh token and scopes when the reply omits them. Saving comes
    // before caching, so a failed save returns its error and leaves the cache as it was.
    Tokens next = *tokens;
    if (reply->refresh_token) next.refresh_token = *reply->refresh_token;
    if (reply->scope) next.scopes = *reply->scope;
    if (auto saved = save_chatgpt_tokens(next); !saved.ok()) return std::move(saved).take_error();
    cache_access_token(reply->access_token, reply->expires_in.value_or(3600));
    return reply->access_token;
  }
  // Stays empty when the body failed, is not a strict JSON object or has no string error. No case
  // below matches then, so the stored tokens are kept for a later try.
  std::string code;
  if (r.kind == NetResponse::Kind::Ok) {
    auto body = read_strict_json_value(r.body, {.refuse_duplicate_keys = true});
    if (body.ok() && body->is_object()) {
      auto e = body->find("error");
      if (e != body->end() && e->is_string()) code = e->get<std::string>();
    }
  }
  static constexpr std::array<std::string_view, 6> kEnded = {"invalid_grant",         "token_expired",
                                                             "refresh_token_reused",  "invalid_refresh_token",
                                                             "refresh_token_expired", "refresh_token_invalidated"};
  if (std::find(kEnded.begin(), kEnded.end(), code) != kEnded.end()) {
    clear_chatgpt_tokens();
    return fail("Your ChatGPT session ended. Sign in again with “Continue with ChatGPT”.");
  }
  if (code == "invalid_client") return fail("ChatGPT client registration is invalid — sign out and sign in again.");
  return fail("Could not refresh the ChatGPT session (" + code + "). Try again shortly.");
}

}  // namespace tabulo
