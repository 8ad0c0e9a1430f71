/*
 * Establishes who signed in by checking an ID token against the sign-in server's published keys.
 * verify_id_token fetches the discovery document, follows it to the key set, picks the key named
 * in the token's header and builds it in OpenSSL. validate_jwt then checks the signature before it
 * decodes the claims, and the nonce is compared last. Nothing is cached here, so a full
 * verification makes two requests; failures come back as error texts.
 */
#include "chatgpt/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "chatgpt/chatgpt_config.h"
#include "chatgpt/http_client.h"
#include "chatgpt/oauth_text.h"
#include "json/strict_read.h"
#include "util/crypto_init.h"

namespace tabulo {
namespace {

struct Parts {
  std::string_view header, payload, signature;
};

// The parts are views into the token, which must outlive them. Exactly two dots are required: in
// "aa.bbb.c" they sit at 2 and 6, so the payload starts at 3 and is 6 - 2 - 1 = 3 long. Empty
// parts pass here and are left to the later steps.
Result<Parts> split_token(std::string_view token) {
  const auto a = token.find('.');
  if (a == std::string_view::npos) return fail("the token is not a compact JWS (no dots)");
  const auto b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) {
    return fail("the token is not a compact JWS (it needs three parts)");
  }
  return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

Result<Json> decode_segment(std::string_view segment, const char* what) {
  auto bytes = base64url_decode(segment);
  if (!bytes) return fail(std::string("the ") + what + " is not valid base64url");
  // A repeated key is an error rather than a silent choice between two values of the same claim.
  auto json = read_strict_json_value(*bytes, {.refuse_duplicate_keys = true});
  if (!json.ok()) return fail(std::string("the ") + what + " is not JSON: " + json.error());
  if (!json->is_object()) return fail(std::string("the ") + what + " is not a JSON object");
  return json;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

Result<JwtHeader> decode_jwt_header(std::string_view token) {
  auto parts = split_token(token);
  if (!parts.ok()) return std::move(parts).take_error();
  // Measured on the encoded text, so an oversized header is neither decoded nor parsed.
  if (parts->header.size() > kMaxJwtHeaderChars) return fail("the header is too large");
  auto json = decode_segment(parts->header, "header");
  if (!json.ok()) return std::move(json).take_error();
  const Json& h = json.value();
  JwtHeader out;
  auto alg = h.find("alg");
  if (alg == h.end() || !alg->is_string()) return fail("the header has no algorithm");
  out.alg = alg->get<std::string>();
  auto kid = h.find("kid");
  // A null key id counts as absent. That is no error at this level; verify_id_token is the one
  // that insists on an id.
  if (kid != h.end() && !kid->is_null()) {
    if (!kid->is_string()) return fail("the header's key id is not text");
    out.kid = kid->get<std::string>();
  }
  return out;
}

// One malformed key fails the whole set, so callers get either a complete list or an error.
Result<std::vector<Jwk>> parse_jwks(std::string_view text) {
  auto json = read_strict_json_value(text, {.refuse_duplicate_keys = true});
  if (!json.ok()) return fail("invalid key set: " + json.error());
  const Json& set = json.value();
  if (!set.is_object()) return fail("invalid key set: not a JSON object");
  auto keys = set.find("keys");
  if (keys == set.end() || !keys->is_array()) return fail("invalid key set: no \"keys\" array");
  std::vector<Jwk> out;
  for (const Json& k : *keys) {
    if (!k.is_object()) return fail("invalid key set: a key is not an object");
    Jwk jwk;
    auto kty = k.find("kty");
    if (kty == k.end() || !kty->is_string()) return fail("invalid key set: a key has no \"kty\"");
    jwk.kty = kty->get<std::string>();
    // Both members are optional, but a null value is refused here, unlike a null key id in a token
    // header.
    for (const char* name : {"kid", "use"}) {
      auto it = k.find(name);
      if (it == k.end()) continue;
      if (!it->is_string()) return fail(std::string("invalid key set: a key's \"") + name + "\" is not text");
      (std::string_view(name) == "kid" ? jwk.kid : jwk.use) = it->get<std::string>();
    }
    // Keys of other types stay in the list with empty numbers; from_jwk refuses them if one is
    // chosen.
    if (jwk.kty == "RSA") {
      auto n = k.find("n");
      auto e = k.find("e");
      if (n == k.end() || e == k.end() || !n->is_string() || !e->is_string()) {
        return fail("invalid key set: an RSA key lacks \"n\" or \"e\"");
      }
      // The numbers are big-endian bytes, the form BN_bin2bn reads: "AQAB" decodes to 01 00 01,
      // which is 65537.
      auto nb = base64url_decode(n->get<std::string>());
      auto eb = base64url_decode(e->get<std::string>());
      if (!nb || !eb || nb->empty() || eb->empty()) return fail("invalid key set: an RSA key is not valid base64url");
      jwk.n = std::move(*nb);
      jwk.e = std::move(*eb);
    }
    out.push_back(std::move(jwk));
  }
  return out;
}

// Builds the OpenSSL key from modulus and exponent. The pointers that later steps fill start as
// null, a failed step keeps the following ones from running, and one block frees everything, since
// these OpenSSL free functions accept null.
Result<VerificationKey> VerificationKey::from_jwk(const Jwk& jwk) {
  if (jwk.kty != "RSA") return fail("the signing key is not an RSA key (kty " + jwk.kty + ")");
  init_crypto_without_exit_cleanup();
  BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(jwk.n.data()), static_cast<int>(jwk.n.size()), nullptr);
  BIGNUM* e = BN_bin2bn(reinterpret_cast<const unsigned char*>(jwk.e.data()), static_cast<int>(jwk.e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* pkey = nullptr;
  bool ok = n != nullptr && e != nullptr && bld != nullptr &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1;
  // The builder only refers to the two numbers until this call copies them into the parameters, so
  // they must not be freed earlier.
  if (ok) params = OSSL_PARAM_BLD_to_param(bld);
  if (params != nullptr) ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  ok = ok && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
       EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  if (!ok || pkey == nullptr) {
    EVP_PKEY_free(pkey);
    return fail("the RSA signing key could not be built");
  }
  VerificationKey key;
  // Copies of the key object share this one OpenSSL key, which is freed with the last of them.
  key.key_ = std::shared_ptr<void>(pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  return key;
}

// Checks an RSA signature over SHA-256, with OpenSSL's default PKCS #1 v1.5 padding for RSA, which
// is what RS256 means. OpenSSL reports a mismatch as 0 and some errors as negative numbers, so
// only a result of exactly 1 counts as success.
bool VerificationKey::verify_rs256(std::string_view signed_part, std::string_view signature) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_.get())) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Result<IdClaims> validate_jwt(std::string_view token, const VerificationKey& key, const JwtRules& rules) {
  auto parts = split_token(token);
  if (!parts.ok()) return std::move(parts).take_error();
  if (parts->header.size() > kMaxJwtHeaderChars) return fail("the header is too large");
  auto header = decode_jwt_header(token);
  if (!header.ok()) return std::move(header).take_error();
  // The algorithm is fixed here, so the token's own header cannot select another way of checking
  // it.
  if (header->alg != "RS256") return fail("the algorithm is not RS256");
  auto signature = base64url_decode(parts->signature);
  if (!signature) return fail("the signature is not valid base64url");
  // The signature covers the encoded text, not the decoded JSON. With a header of 3 characters and
  // a payload of 5, that is the first 3 + 1 + 5 = 9 characters, including the dot between them.
  const std::string_view signed_part = token.substr(0, parts->header.size() + 1 + parts->payload.size());
  if (!key.verify_rs256(signed_part, *signature)) return fail("invalid signature");
  auto payload = decode_segment(parts->payload, "payload");
  if (!payload.ok()) return std::move(payload).take_error();
  const Json& p = payload.value();

  auto exp = p.find("exp");
  if (exp == p.end()) return fail("missing required claim: exp");
  if (!exp->is_number()) return fail("the claim exp is not a number");
  // Computed in floating point, because an unsigned difference would wrap when the leeway exceeds
  // the time. With now at 1000 and a leeway of 60, an expiry of 940 still passes and 939 has
  // expired.
  const double earliest = static_cast<double>(rules.now) - static_cast<double>(rules.leeway);
  if (exp->get<double>() < earliest) return fail("the token has expired");

  auto iss = p.find("iss");
  if (iss == p.end()) return fail("missing required claim: iss");
  if (!iss->is_string() || iss->get<std::string>() != rules.issuer) return fail("invalid issuer");

  auto aud = p.find("aud");
  if (aud == p.end()) return fail("missing required claim: aud");
  bool audience_ok = false;
  // The audience may be a single string or a list. In a list one matching entry is enough, and
  // entries that are not text are passed over.
  if (aud->is_string()) {
    audience_ok = aud->get<std::string>() == rules.audience;
  } else if (aud->is_array()) {
    for (const Json& a : *aud) audience_ok = audience_ok || (a.is_string() && a.get<std::string>() == rules.audience);
  }
  if (!audience_ok) return fail("invalid audience");

  IdClaims claims;
  auto sub = p.find("sub");
  if (sub == p.end()) return fail("missing field `sub`");
  if (!sub->is_string()) return fail("the claim sub is not a string");
  claims.sub = sub->get<std::string>();
  // Missing and null values both leave the claim unset. Whether a nonce is required is the
  // caller's decision, and verify_id_token does require one.
  for (const char* name : {"email", "nonce"}) {
    auto it = p.find(name);
    if (it == p.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("the claim ") + name + " is not a string");
    (std::string_view(name) == "email" ? claims.email : claims.nonce) = it->get<std::string>();
  }
  return claims;
}

// The result can be any JSON value; the caller has to check that it is an object before looking up
// members.
Result<Json> fetch_discovery_document() {
  NetRequest call;
  call.url = chatgpt_config().signin_origin + "/.well-known/openid-configuration";
  NetResponse r = http_send(call);
  if (r.kind != NetResponse::Kind::Ok) return fail(r.error);
  auto json = read_strict_json_value(r.body, {.refuse_duplicate_keys = true});
  if (!json.ok()) return fail("error decoding response body: " + json.error());
  return json;
}

Result<IdClaims> verify_id_token(const std::string& id_token, const std::string& client_id, const std::string& nonce) {
  // This one copy serves both the key-location check and the expected issuer below.
  const std::string origin = chatgpt_config().signin_origin;
  auto discovery = fetch_discovery_document();
  if (!discovery.ok()) return std::move(discovery).take_error();
  const Json& doc = discovery.value();
  if (!doc.is_object()) return fail("OpenAI discovery document has no jwks_uri");
  auto uri = doc.find("jwks_uri");
  if (uri == doc.end() || !uri->is_string()) return fail("OpenAI discovery document has no jwks_uri");
  const std::string jwks_uri = uri->get<std::string>();
  // The added slash ends the host name; without it, a longer host that merely begins with the
  // origin would match too.
  if (jwks_uri.rfind(origin + "/", 0) != 0) return fail("Unexpected JWKS location in OpenAI's discovery document");

  NetRequest call;
  call.url = jwks_uri;
  NetResponse r = http_send(call);
  if (r.kind != NetResponse::Kind::Ok) return fail(r.error);
  auto keys = parse_jwks(r.body);
  if (!keys.ok()) return fail("error decoding response body: " + keys.error());

  auto header = decode_jwt_header(id_token);
  if (!header.ok()) return fail("ID token header: " + header.error());
  if (header->alg != "RS256") return fail("ID token isn't RS256-signed — rejected");
  if (!header->kid) return fail("ID token has no key id — rejected");
  const Jwk* match = nullptr;
  for (const Jwk& k : keys.value()) {
    // Keys without an id never match, and the first of several with the same id is used.
    if (k.kid && *k.kid == *header->kid) {
      match = &k;
      break;
    }
  }
  if (match == nullptr) return fail("No matching OpenAI signing key for the ID token");
  // A key that states no use is accepted; only one marked for encryption is refused.
  if (match->use && *match->use == "enc") return fail("OpenAI signing key is not a signature key");
  auto key = VerificationKey::from_jwk(*match);
  if (!key.ok()) return std::move(key).take_error();
  // The issuer must equal the sign-in origin character for character, the audience must be this
  // client's id, and a token that expired up to 60 seconds ago still passes.
  auto claims = validate_jwt(id_token, key.value(), JwtRules{origin, client_id, chatgpt_now(), 60});
  if (!claims.ok()) return fail("ID token validation failed: " + claims.error());
  // The nonce ties the token to the sign-in that asked for it, so a token without one fails just
  // like a token with a different one.
  if (!claims->nonce || *claims->nonce != nonce) return fail("ID token nonce mismatch — sign-in aborted");
  return claims;
}

}  // namespace tabulo
