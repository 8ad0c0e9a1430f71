// ID-token decoding and RS256 checking against keys made in the test.

#include <gtest/gtest.h>

#include "chatgpt/jwt.h"
#include "chatgpt/oauth_text.h"
#include "support/fake_openai.h"

namespace tabulo {
namespace {

// The current time is handed to the check through JwtRules, so results do not depend on the
// machine's clock.
constexpr std::uint64_t kNow = 1'800'000'000;
const std::string kIssuer = "https://signin.test";

// These claims satisfy the rules used in the tests, with an expiry 300 seconds ahead. The claim
// table edits one thing in a fresh copy, so keep this set valid or its rows will fail for the
// wrong reason.
Json base_claims() {
  Json c = Json::object();
  c["iss"] = kIssuer;
  c["aud"] = "client-1";
  c["sub"] = "user-1";
  c["email"] = "a@b.test";
  c["nonce"] = "n-1";
  c["exp"] = kNow + 300;
  return c;
}

Json rs256_header() {
  Json h = Json::object();
  h["alg"] = "RS256";
  h["kid"] = "k1";
  return h;
}

// Sends the test key through JSON text and parse_jwks instead of building it directly, so the
// tokens are checked with a key read the way a published key set would be.
VerificationKey key_of(const test::TestRsaKey& k) {
  auto jwks = parse_jwks(Json{{"keys", Json::array({k.jwk("k1")})}}.dump());
  EXPECT_TRUE(jwks.ok());
  auto key = VerificationKey::from_jwk(jwks.value().at(0));
  EXPECT_TRUE(key.ok()) << key.error();
  return key.value();
}

TEST(ChatGptJwt, ValidTokenGivesItsClaims) {
  test::TestRsaKey k;
  const std::string token = k.sign(rs256_header().dump(), base_claims().dump());
  auto claims = validate_jwt(token, key_of(k), JwtRules{kIssuer, "client-1", kNow, 60});
  ASSERT_TRUE(claims.ok()) << claims.error();
  EXPECT_EQ(claims->sub, "user-1");
  EXPECT_EQ(claims->email, "a@b.test");
  EXPECT_EQ(claims->nonce, "n-1");
}

// The 60 in JwtRules is the leeway in seconds after expiry, and it is inclusive: a token that
// expired 60 seconds ago passes and one of 61 seconds does not. The times nbf and iat are not
// checked. The issuer must match exactly, even to a trailing slash, while the audience may be one
// string or an array containing the client. An email may be null and a nonce absent, but sub is
// required.
TEST(ChatGptJwt, ClaimRulesTable) {
  test::TestRsaKey k;
  const VerificationKey key = key_of(k);
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    const char* error;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"exp 30 s ago", [](Json& c) { c["exp"] = kNow - 30; }, nullptr},
      {"exp 60 s ago", [](Json& c) { c["exp"] = kNow - 60; }, nullptr},
      {"exp 61 s ago", [](Json& c) { c["exp"] = kNow - 61; }, "the token has expired"},
      {"no exp", [](Json& c) { c.erase("exp"); }, "missing required claim: exp"},
      {"exp text", [](Json& c) { c["exp"] = "soon"; }, "the claim exp is not a number"},
      {"nbf in the future is ignored", [](Json& c) { c["nbf"] = kNow + 3600; }, nullptr},
      {"iat in the future is ignored", [](Json& c) { c["iat"] = kNow + 3600; }, nullptr},
      {"issuer with a trailing slash", [](Json& c) { c["iss"] = kIssuer + "/"; }, "invalid issuer"},
      {"other issuer", [](Json& c) { c["iss"] = "https://evil.test"; }, "invalid issuer"},
      {"no issuer", [](Json& c) { c.erase("iss"); }, "missing required claim: iss"},
      {"audience array with the client",
       [](Json& c) {
         c["aud"] = Json::array({"x", "client-1"});
       },
       nullptr},
      {"audience array without it", [](Json& c) { c["aud"] = Json::array({"x"}); }, "invalid audience"},
      {"other audience", [](Json& c) { c["aud"] = "client-2"; }, "invalid audience"},
      {"no audience", [](Json& c) { c.erase("aud"); }, "missing required claim: aud"},
      {"no sub", [](Json& c) { c.erase("sub"); }, "missing field `sub`"},
      {"sub a number", [](Json& c) { c["sub"] = 7; }, "the claim sub is not a string"},
      {"email null", [](Json& c) { c["email"] = nullptr; }, nullptr},
      {"email a number", [](Json& c) { c["email"] = 1; }, "the claim email is not a string"},
      {"no nonce", [](Json& c) { c.erase("nonce"); }, nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh claims and is signed after the edit with the matching key, so
    // the signature is valid and only the edited claim can cause the error.
    Json claims = base_claims();
    c.edit(claims);
    auto r = validate_jwt(k.sign(rs256_header().dump(), claims.dump()), key, JwtRules{kIssuer, "client-1", kNow, 60});
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error, which exists only on
      // failure. It also ends the whole test, so the rows after it do not run.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

// Every bad token is built from the same valid claims or from the good token, so the expected
// message shows which check refused it. The algorithm is judged before the signature: the HS256
// and "none" tokens are refused by name, not as invalid signatures.
TEST(ChatGptJwt, SignatureAndAlgorithmTable) {
  test::TestRsaKey k;
  test::TestRsaKey other;
  const VerificationKey key = key_of(k);
  const std::string payload = base_claims().dump();
  const std::string good = k.sign(rs256_header().dump(), payload);
  std::string flipped = good;
  // Changes a character a little before the end, since the last one may carry unused bits that a
  // strict decoder refuses as bad base64url, giving another message. Choosing between 'A' and 'B'
  // makes sure the character really changes.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  Json hs = rs256_header();
  hs["alg"] = "HS256";
  Json none = rs256_header();
  none["alg"] = "none";
  // Its third part is 32 bytes, the length of a real HMAC-SHA-256 value, so only the algorithm
  // name gives the token away.
  const std::string hs_token =
      base64url_encode(hs.dump()) + "." + base64url_encode(payload) + "." + base64url_encode(std::string(32, 'k'));
  // The closing dot matters: it leaves an empty third part, so the token still has three parts and
  // gets as far as the algorithm check.
  const std::string none_token = base64url_encode(none.dump()) + "." + base64url_encode(payload) + ".";
  struct Case {
    const char* name;
    std::string token;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"signed by another key", other.sign(rs256_header().dump(), payload), "invalid signature"},
      {"a flipped signature byte", flipped, "invalid signature"},
      {"payload swapped after signing",
       good.substr(0, good.find('.') + 1) + base64url_encode(R"({"sub":"x"})") + good.substr(good.rfind('.')),
       "invalid signature"},
      {"HS256", hs_token, "the algorithm is not RS256"},
      {"alg none", none_token, "the algorithm is not RS256"},
      {"two parts", good.substr(0, good.rfind('.')), "the token is not a compact JWS (it needs three parts)"},
      {"padding in the signature", good + "=", "the signature is not valid base64url"},
      {"bad base64url in the header", "e30*." + good.substr(good.find('.') + 1), "the header is not valid base64url"},
  };
  for (const auto& c : cases) {
    auto r = validate_jwt(c.token, key, JwtRules{kIssuer, "client-1", kNow, 60});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The unchanged token passes with the same key and rules, which shows that the failures above
  // come from the edits.
  EXPECT_TRUE(validate_jwt(good, key, JwtRules{kIssuer, "client-1", kNow, 60}).ok());
}

TEST(ChatGptJwt, HeaderDecodingTable) {
  // The payload "e30" is just {} and the signature a single zero byte. Headers still decode with
  // it, so decode_jwt_header checks neither claims nor signature and its result must not be taken
  // as proof of anything.
  const std::string rest = ".e30.AA";
  struct Case {
    std::string header_segment;
    const char* error;  // nullptr: decodes
  };
  // A missing kid is accepted, but one that is not text is refused. A repeated alg is an error,
  // because JSON readers differ on which copy counts. '+' belongs to the ordinary base64 alphabet,
  // not the URL one. The last row holds kMaxJwtHeaderChars letters before encoding, so it is over
  // the limit however it is measured.
  const std::vector<Case> cases = {
      {base64url_encode(R"({"alg":"RS256","kid":"k"})"), nullptr},
      {base64url_encode(R"({"alg":"RS256"})"), nullptr},
      {base64url_encode(R"({"kid":"k"})"), "the header has no algorithm"},
      {base64url_encode(R"({"alg":"RS256","kid":5})"), "the header's key id is not text"},
      {base64url_encode(R"([1])"), "the header is not a JSON object"},
      {base64url_encode(R"({"alg":"RS256","alg":"none"})"), "the header is not JSON: duplicate field `alg`"},
      {base64url_encode(R"({"alg":"RS256"})") + "==", "the header is not valid base64url"},
      {"eyJ+", "the header is not valid base64url"},
      {base64url_encode(R"({"alg":"RS256","x":")" + std::string(kMaxJwtHeaderChars, 'a') + "\"}"),
       "the header is too large"},
  };
  for (const auto& c : cases) {
    auto r = decode_jwt_header(c.header_segment + rest);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.header_segment << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.header_segment;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ChatGptJwt, KeySetDecoding) {
  test::TestRsaKey k;
  EXPECT_TRUE(parse_jwks(Json{{"keys", Json::array({k.jwk("a"), k.jwk("b", "")})}}.dump()).ok());
  // An entry of another key type needs no n or e to be read, so it does not spoil the set; it is
  // turned down only when from_jwk is asked to make a key of it.
  EXPECT_TRUE(parse_jwks(R"({"keys":[{"kty":"EC","kid":"e"}]})").ok());
  // One malformed RSA entry fails the entire set. An entry needs a kty, an RSA entry needs both n
  // and e in unpadded base64url, and a kid must be text.
  for (const char* bad :
       {R"({})", R"({"keys":{}})", R"([])", R"({"keys":[{"kid":"a"}]})",
        R"({"keys":[{"kty":"RSA","kid":"a","n":"AQAB"}]})", R"({"keys":[{"kty":"RSA","kid":"a","n":"A=","e":"AQAB"}]})",
        R"({"keys":[{"kty":"RSA","kid":1,"n":"AQAB","e":"AQAB"}]})", "<html>"}) {
    EXPECT_FALSE(parse_jwks(bad).ok()) << bad;
  }
  // An EC key cannot verify RS256 signatures.
  auto ec = parse_jwks(R"({"keys":[{"kty":"EC","kid":"e"}]})");
  EXPECT_FALSE(VerificationKey::from_jwk(ec.value().at(0)).ok());
}

}  // namespace
}  // namespace tabulo
