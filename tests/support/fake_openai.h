#pragma once
// A fake sign-in server and provider API on 127.0.0.1: discovery, authorize (answered with a redirect to the
// application's receiver), token (authorization code with PKCE, and refresh), key set, revocation, Responses
// and models. Its ID tokens are signed with an RSA key made for the test.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chatgpt/chatgpt_config.h"
#include "json/json.h"
#include "support/fake_http_server.h"

namespace tabulo::test {

class TestRsaKey {
 public:
  TestRsaKey();  // a fresh 2048-bit key
  ~TestRsaKey();
  TestRsaKey(const TestRsaKey&) = delete;
  TestRsaKey& operator=(const TestRsaKey&) = delete;
  // The public key as a JWK with the given key id (and "use" when not empty).
  Json jwk(const std::string& kid, const std::string& use = "sig") const;
  // A compact JWS over the two JSON texts, RS256-signed with this key (whatever the header says).
  std::string sign(const std::string& header_json, const std::string& payload_json) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

struct AuthorizeRecord {
  std::map<std::string, std::string> query;
  std::string code;
};

class FakeOpenAi {
 public:
  FakeOpenAi();

  std::string origin() const { return server_.origin(); }
  std::string api_base() const { return server_.origin() + "/v1"; }
  // The sign-in and API settings pointed at this server, any free receiver port, and waits short enough for tests.
  ChatGptConfig config() const;
  FakeHttpServer& server() { return server_; }
  const TestRsaKey& key() const { return key_; }

  // Knobs; set them before the flow runs.
  std::string kid = "test-key-1";
  std::string issued_client_id = "app_issued_client";
  std::string subject = "user-42";
  std::string email = "ada@example.com";
  std::string scope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
  // Changes the redirect's query pairs before the browser is sent back (e.g. another state).
  std::function<void(std::vector<std::pair<std::string, std::string>>&)> tweak_redirect;
  // Changes the ID token's header and claims before signing.
  std::function<void(Json& header, Json& claims)> tweak_id_token;
  // Signs the ID token with another key (a forgery) when set.
  const TestRsaKey* forging_key = nullptr;
  // Changes the token endpoint's reply to an authorization code before it is sent.
  std::function<void(Json& reply)> tweak_code_reply;
  // Replaces the token endpoint's reply to a refresh grant.
  std::function<FakeResponse(const std::map<std::string, std::string>& form)> refresh_reply;
  // Statuses of successive revocation requests (the last one repeats); default 200.
  std::vector<int> revoke_statuses{200};
  // Replaces the discovery document.
  std::function<Json(const std::string& origin)> discovery;
  FakeResponse responses_reply;
  FakeResponse models_reply;

  // Current tokens the server accepts.
  std::string current_refresh_token() const;
  std::vector<std::string> revoked_tokens() const;
  std::vector<AuthorizeRecord> authorizations() const;
  int access_tokens_issued() const;

  // The browser: opens the authorize URL at this server, follows its redirect to the application's
  // receiver and returns the receiver's raw reply.
  std::string act_as_browser(const std::string& authorize_url);

 private:
  FakeResponse handle(const FakeRequest& req);
  FakeResponse token(const FakeRequest& req);
  std::string mint_id_token(const std::string& client_id, const std::string& nonce);

  TestRsaKey key_;
  mutable std::mutex mutex_;
  std::map<std::string, AuthorizeRecord> codes_;
  std::vector<AuthorizeRecord> authorizations_;
  std::string refresh_token_;
  std::vector<std::string> revoked_;
  int serial_ = 0;
  int revoke_attempts_ = 0;
  FakeHttpServer server_;  // last: its thread calls handle() only once the rest is built
};

// Splits "http://127.0.0.1:1234/path?q" into port and target.
bool split_loopback_url(const std::string& url, int& port, std::string& target);

}  // namespace tabulo::test
