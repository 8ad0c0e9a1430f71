/*
 * Plays the provider's side of a sign-in for tests, with no outside network. Requests enter
 * through handle(), which routes on the path: authorize stores a record under a new code, token()
 * trades that code for tokens once, and refresh and revocation then change refresh_token_. One
 * mutex guards codes, records, tokens and counters, while the public knobs are read without it and
 * so have to be set before requests arrive. act_as_browser() ties the ends together by carrying
 * the authorize redirect to the application's receiver.
 */
#include "support/fake_openai.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>

#include "chatgpt/oauth_text.h"

namespace tabulo::test {
namespace {

EVP_PKEY* pkey(void* p) {
  return static_cast<EVP_PKEY*>(p);
}

// Gives a key number as big-endian bytes with no leading zeros, the form a JWK's "n" and "e" are
// encoded from. OpenSSL allocates the BIGNUM because bn starts null, so it has to be freed here.
// The usual exponent 65537 becomes the three bytes 01 00 01.
std::string bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

FakeResponse json_reply(int status, const Json& body) {
  return FakeResponse{status, {{"Content-Type", "application/json"}}, body.dump()};
}

}  // namespace

TestRsaKey::TestRsaKey() {
  key_ = EVP_RSA_gen(2048);
  // A throw here skips the destructor, which is fine because there is no key to free yet.
  if (key_ == nullptr) throw std::runtime_error("no RSA key");
}
TestRsaKey::~TestRsaKey() {
  EVP_PKEY_free(pkey(key_));
}

Json TestRsaKey::jwk(const std::string& kid, const std::string& use) const {
  Json j = Json::object();
  j["kty"] = "RSA";
  j["kid"] = kid;
  if (!use.empty()) j["use"] = use;
  j["alg"] = "RS256";
  j["n"] = base64url_encode(bn_param(pkey(key_), "n"));
  j["e"] = base64url_encode(bn_param(pkey(key_), "e"));
  return j;
}

// The signature covers the two base64url parts and the dot between them, not the raw JSON, so a
// verifier has to check the text exactly as it was sent.
std::string TestRsaKey::sign(const std::string& header_json, const std::string& payload_json) const {
  const std::string signed_part = base64url_encode(header_json) + "." + base64url_encode(payload_json);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey(key_));
  // With a null output this call only reports how much room the signature needs: 256 bytes for a
  // 2048-bit key.
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
  // The first length is an upper bound; the second call sets len to the bytes really written.
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return signed_part + "." + base64url_encode(sig);
}

// The handler keeps a plain pointer to this object. Because server_ is declared last it is also
// destroyed first, while the key, the knobs and the mutex that handle() uses still exist.
FakeOpenAi::FakeOpenAi() : server_([this](const FakeRequest& r) { return handle(r); }) {}

ChatGptConfig FakeOpenAi::config() const {
  using namespace std::chrono_literals;
  ChatGptConfig c;
  c.signin_origin = origin();
  c.api_base = api_base();
  c.preferred_port = 0;
  c.signin_wait = 15s;
  c.receive_wait = 2s;
  c.http_timeout = 15s;
  return c;
}

// Empty before the first code exchange and again after the current token has been revoked.
std::string FakeOpenAi::current_refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_token_;
}
std::vector<std::string> FakeOpenAi::revoked_tokens() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}
std::vector<AuthorizeRecord> FakeOpenAi::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}
// Counts code exchanges and the refreshes answered here. A refresh answered by refresh_reply does
// not raise it.
int FakeOpenAi::access_tokens_issued() const {
  std::lock_guard lock(mutex_);
  return serial_;
}

std::string FakeOpenAi::mint_id_token(const std::string& client_id, const std::string& nonce) {
  Json header = Json::object();
  header["alg"] = "RS256";
  header["kid"] = kid;
  header["typ"] = "JWT";
  Json claims = Json::object();
  // Has to equal the "issuer" of the discovery document, which handle() also fills from origin().
  claims["iss"] = origin();
  claims["aud"] = client_id;
  claims["sub"] = subject;
  claims["email"] = email;
  claims["nonce"] = nonce;
  claims["iat"] = now_seconds();
  claims["exp"] = now_seconds() + 600;
  // Runs once all the claims are set and before signing, so a changed claim still carries a valid
  // signature and a test reaches the check of that claim alone.
  if (tweak_id_token) tweak_id_token(header, claims);
  // A forged token still names this server's kid unless the tweak changes it, so the verifier
  // finds the published key and the signature fails against it.
  return (forging_key != nullptr ? *forging_key : key_).sign(header.dump(), claims.dump());
}

// Form fields that are absent are read as empty or fail their check, so they end in a 400 reply.
// The lock is held only in short blocks on the code path because mint_id_token() and the tweaks
// run without it: a tweak may then call accessors that take the same non-recursive mutex.
FakeResponse FakeOpenAi::token(const FakeRequest& req) {
  const auto form = form_map(req.body);
  const std::string grant = form.count("grant_type") ? form.at("grant_type") : "";
  if (grant == "authorization_code") {
    AuthorizeRecord rec;
    {
      std::lock_guard lock(mutex_);
      auto it = codes_.find(form.count("code") ? form.at("code") : "");
      if (it == codes_.end()) return json_reply(400, Json{{"error", "invalid_grant"}});
      // Copied out so that the checks below can use the record after the code is erased. The code
      // is spent even when those checks fail, so a second try with the right verifier gets
      // invalid_grant too.
      rec = it->second;
      codes_.erase(it);  // a code is good once
    }
    const auto& q = rec.query;
    // PKCE: the verifier must hash to the challenge of the authorize request.
    const bool pkce_ok = q.count("code_challenge_method") && q.at("code_challenge_method") == "S256" &&
                         form.count("code_verifier") &&
                         pkce_challenge(form.at("code_verifier")) == q.at("code_challenge");
    // The same text as in the authorize request is needed, with no normalising: a differing port
    // or trailing slash fails.
    const bool redirect_ok = form.count("redirect_uri") && form.at("redirect_uri") == q.at("redirect_uri");
    if (!pkce_ok || !redirect_ok) return json_reply(400, Json{{"error", "invalid_grant"}});
    const std::string client_id = form.count("client_id") ? form.at("client_id") : "";
    std::string access, refresh;
    {
      std::lock_guard lock(mutex_);
      // Both tokens of a reply share one number: the first exchange gives access-1 and refresh-1.
      // A later exchange replaces the refresh token, and the earlier one stops working.
      ++serial_;
      access = "access-" + std::to_string(serial_);
      refresh = "refresh-" + std::to_string(serial_);
      refresh_token_ = refresh;
    }
    Json body = Json::object();
    body["access_token"] = access;
    body["refresh_token"] = refresh;
    body["id_token"] = mint_id_token(client_id, q.count("nonce") ? q.at("nonce") : "");
    body["expires_in"] = 3600;
    body["scope"] = scope;
    body["token_type"] = "Bearer";
    // Changes only what the client is told. refresh_token_ is already set, so a refresh token
    // altered here will be refused later.
    if (tweak_code_reply) tweak_code_reply(body);
    return json_reply(200, body);
  }
  if (grant == "refresh_token") {
    // Called before the lock is taken, and leaves serial_ and refresh_token_ as they were.
    if (refresh_reply) return refresh_reply(form);
    std::lock_guard lock(mutex_);
    // The check for an empty refresh_token_ matters after a revocation: without it, an empty token
    // in the form would match the cleared one.
    if (!form.count("refresh_token") || form.at("refresh_token") != refresh_token_ || refresh_token_.empty()) {
      return json_reply(400, Json{{"error", "invalid_grant"}});
    }
    // Refresh tokens rotate: sending refresh-1 while serial_ is 1 returns access-2 and refresh-2,
    // and sending refresh-1 again gets invalid_grant. No ID token is part of this reply.
    ++serial_;
    refresh_token_ = "refresh-" + std::to_string(serial_);
    Json body = Json::object();
    body["access_token"] = "access-" + std::to_string(serial_);
    body["refresh_token"] = refresh_token_;
    body["expires_in"] = 3600;
    return json_reply(200, body);
  }
  return json_reply(400, Json{{"error", "unsupported_grant_type"}});
}

// Looks at the path alone, not at the method, so a GET and a POST to the same path get the same
// treatment.
FakeResponse FakeOpenAi::handle(const FakeRequest& req) {
  if (req.path == "/.well-known/openid-configuration") {
    if (discovery) return json_reply(200, discovery(origin()));
    Json doc = Json::object();
    doc["issuer"] = origin();
    doc["jwks_uri"] = origin() + "/jwks.json";
    doc["revocation_endpoint"] = origin() + "/oauth/revoke";
    return json_reply(200, doc);
  }
  if (req.path == "/jwks.json") {
    Json set = Json::object();
    // Publishes key_ only, even when forging_key signs the tokens.
    set["keys"] = Json::array({key_.jwk(kid)});
    return json_reply(200, set);
  }
  if (req.path == "/api/accounts/authorize") {
    AuthorizeRecord rec;
    for (auto& [k, v] : split_form(req.query)) rec.query[k] = v;
    std::vector<std::pair<std::string, std::string>> back;
    {
      std::lock_guard lock(mutex_);
      rec.code = "code-" + std::to_string(codes_.size() + authorizations_.size() + 1);
      codes_[rec.code] = rec;
      authorizations_.push_back(rec);
    }
    back.emplace_back("code", rec.code);
    back.emplace_back("state", rec.query["state"]);
    if (rec.query["client_id"] == "dynamic_agent_client") back.emplace_back("client_id", issued_client_id);
    // The record is already stored, so a code changed here is unknown to token() and a changed
    // state differs from the one the application sent.
    if (tweak_redirect) tweak_redirect(back);
    // The redirect URI must not have a query of its own, as "?" is added here. With code-1 and
    // state abc the result ends in "?code=code-1&state=abc".
    std::string location = rec.query["redirect_uri"] + "?";
    for (std::size_t i = 0; i < back.size(); ++i) {
      location += (i ? "&" : "") + back[i].first + "=" + oauth_percent_encode(back[i].second);
    }
    return FakeResponse{302, {{"Location", location}}, ""};
  }
  if (req.path == "/api/accounts/oauth/token") return token(req);
  if (req.path == "/oauth/revoke") {
    const auto form = form_map(req.body);
    std::lock_guard lock(mutex_);
    // Clamps the attempt number to the last entry: with {503, 200} the attempts get 503, 200, 200
    // and so on. The list needs at least one entry.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(revoke_attempts_), revoke_statuses.size() - 1);
    ++revoke_attempts_;
    const int status = revoke_statuses[i];
    // A failed attempt records nothing and leaves the refresh token usable, so a test can tell a
    // retry that worked from one that was never made.
    if (status >= 200 && status <= 299 && form.count("token")) {
      revoked_.push_back(form.at("token"));
      if (form.at("token") == refresh_token_) refresh_token_.clear();
    }
    return FakeResponse{status, {}, ""};
  }
  if (req.path == "/v1/responses") return responses_reply;
  if (req.path == "/v1/models") return models_reply;
  return FakeResponse{404, {}, "not found"};
}

// Returns false and leaves port and target alone for any other scheme or host, "localhost"
// included. A URL with no slash after the port gets the target "/". An empty port makes std::stoi
// throw.
bool split_loopback_url(const std::string& url, int& port, std::string& target) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return false;
  const auto slash = url.find('/', prefix.size());
  port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  target = slash == std::string::npos ? "/" : url.substr(slash);
  return true;
}

std::string FakeOpenAi::act_as_browser(const std::string& authorize_url) {
  int port = 0;
  std::string target;
  if (!split_loopback_url(authorize_url, port, target)) return {};
  const std::string reply = raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string location = reply_header(reply, "location");
  if (!split_loopback_url(location, port, target)) return {};
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace tabulo::test
