/*
 * Signs the user in to ChatGPT with the OAuth authorization-code flow and PKCE. A loopback
 * listener is opened, the browser is sent to the authorization page, and the code from the
 * callback is exchanged for tokens; the ID token must verify before they are stored. An
 * installation without a client id sends a placeholder and receives its own id with the callback.
 * Only the final storing step takes the token lock, and a failure before it returns without
 * storing tokens.
 */
#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/http_client.h"
#include "chatgpt/jwt.h"
#include "chatgpt/oauth_text.h"
#include "chatgpt/receiver.h"
#include "util/utf8.h"

namespace tabulo {

Result<ChatGptStatus> chatgpt_sign_in_flow(const std::filesystem::path& config_dir, const OpenBrowser& open_browser) {
  const ChatGptConfig cfg = chatgpt_config();
  Registration reg = read_chatgpt_file(config_dir);

  // Bound before the URL is built, because redirect_uri must name the port the listener really
  // has.
  auto bound = LoopbackListener::bind(cfg.preferred_port);
  if (!bound.ok()) return std::move(bound).take_error();
  LoopbackListener listener = std::move(bound).value();
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port()) + kChatGptCallbackPath;

  // Three separate random values: state must come back in the callback, nonce is checked with the
  // ID token, and verifier is sent only in the token exchange, while the browser URL carries just
  // the challenge derived from it.
  const std::string state = random_urlsafe_token(32);
  const std::string nonce = random_urlsafe_token(32);
  const std::string verifier = random_urlsafe_token(48);
  const std::string challenge = pkce_challenge(verifier);

  std::string url = cfg.signin_origin + "/api/accounts/authorize?";
  url += query_pair("client_id", reg.client_id.value_or(kChatGptPlaceholderClient));
  url += "&" + query_pair("ext_agent_host_id", reg.host_id);
  url += "&" + query_pair("response_type", "code");
  url += "&" + query_pair("redirect_uri", redirect_uri);
  url += "&" + query_pair("scope", kChatGptScopes);
  url += "&" + query_pair("resource", cfg.api_base);
  url += "&" + query_pair("state", state);
  url += "&" + query_pair("nonce", nonce);
  url += "&" + query_pair("code_challenge_method", "S256");
  url += "&" + query_pair("code_challenge", challenge);
  if (!reg.client_id) {
    url += "&" + query_pair("agent_name_hint", kChatGptAppName);
  } else if (reg.email) {
    url += "&" + query_pair("login_hint", *reg.email);
  }

  if (auto opened = open_browser(url); !opened.ok()) return fail("Could not open the browser: " + opened.error());

  const auto deadline = std::chrono::steady_clock::now() + cfg.signin_wait;
  CallbackOutcome outcome = wait_for_oauth_callback(listener, state, deadline, cfg.receive_wait);
  if (std::holds_alternative<CallbackTimedOut>(outcome)) return fail("Sign-in timed out after 5 minutes");
  if (std::holds_alternative<CallbackAbandoned>(outcome)) return fail("Sign-in was cancelled");
  if (auto* failed = std::get_if<CallbackFailed>(&outcome)) return fail(failed->message);
  // The three checks above must stay complete, since std::get throws on another alternative.
  // params and the pointers that get returns refer into outcome, which has to outlive them.
  const QueryParams& params = std::get<QueryParams>(outcome);

  auto get = [&params](const char* key) -> const std::string* {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
  };
  // Checked before error or code is looked at, so a callback that belongs to another request can
  // neither choose the message shown nor supply a code.
  if (const std::string* s = get("state"); s == nullptr || *s != state) {
    return fail("Sign-in response had an unexpected state — aborted for safety");
  }
  if (const std::string* error = get("error")) {
    if (*error == "access_denied") return fail("Sign-in was cancelled");
    const std::string* description = get("error_description");
    return fail("Sign-in failed: " + *error + " " + (description ? *description : std::string()));
  }
  const std::string* code = get("code");
  if (code == nullptr) return fail("Sign-in response had no authorization code");

  std::string client_id;
  // A first sign-in needs a newly issued id, and the placeholder echoed back does not count. Later
  // ones may leave client_id out, but an id that differs from the registered one ends the sign-in.
  const std::string* issued = get("client_id");
  if (!reg.client_id) {
    if (issued == nullptr || *issued == kChatGptPlaceholderClient) {
      return fail("Registration incomplete: OpenAI did not issue a client id");
    }
    client_id = *issued;
  } else {
    if (issued != nullptr && *issued != *reg.client_id)
      return fail("Sign-in returned a different client id — rejected");
    client_id = *reg.client_id;
  }

  NetRequest exchange;
  exchange.method = "POST";
  exchange.url = cfg.signin_origin + "/api/accounts/oauth/token";
  exchange.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // client_id is the issued one even when the authorize URL carried the placeholder, and
  // redirect_uri repeats that URL's value exactly, as OAuth requires.
  exchange.body = form_body({{"grant_type", "authorization_code"},
                             {"client_id", client_id},
                             {"code", *code},
                             {"code_verifier", verifier},
                             {"redirect_uri", redirect_uri},
                             {"resource", cfg.api_base}});
  NetResponse r = http_send(exchange);
  if (r.kind == NetResponse::Kind::NoResponse) {
    return fail("Could not reach " + url_host(cfg.signin_origin) + ": " + r.error);
  }
  if (r.status < 200 || r.status > 299) return fail("Token exchange failed: " + utf8_lossy(r.body));
  if (r.kind != NetResponse::Kind::Ok) return fail(r.error);
  auto reply = parse_token_response(r.body);
  if (!reply.ok()) return std::move(reply).take_error();
  if (!reply->id_token) return fail("Token response had no ID token");
  auto claims = verify_id_token(*reply->id_token, client_id, nonce);
  if (!claims.ok()) return std::move(claims).take_error();
  if (!reply->refresh_token) return fail("Token response had no refresh token (offline_access not granted)");

  {
    // Taken only here, so requests for an access token are not held up for the time the user
    // spends in the browser.
    std::lock_guard lock(chatgpt_token_lock());
    // The registration goes first: the client id was issued to this installation once, and losing it would
    // be worse than keeping it while the tokens could not be stored.
    reg.client_id = client_id;
    reg.email = claims->email;
    write_chatgpt_file(config_dir, reg);
    Tokens tokens{*reply->refresh_token, reply->scope.value_or(""), claims->sub, claims->email};
    if (auto saved = save_chatgpt_tokens(tokens); !saved.ok()) return std::move(saved).take_error();
    // Reached only once the refresh token is saved; a reply without a lifetime counts as 3600.
    cache_access_token(reply->access_token, reply->expires_in.value_or(3600));
  }
  return load_chatgpt_status(config_dir);
}

}  // namespace tabulo
