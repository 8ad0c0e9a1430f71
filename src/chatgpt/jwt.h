#pragma once
// OpenID Connect ID-token checking: compact JWS decoding, JSON Web Key Sets, RS256 signatures with OpenSSL,
// and the sign-in's own rules (issuer, audience, expiry with leeway, nonce).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace tabulo {

inline constexpr std::size_t kMaxJwtHeaderChars = 4096;

struct JwtHeader {
  std::string alg;
  std::optional<std::string> kid;
};
// Decodes the header without verifying anything; the error is the decoder's own text.
Result<JwtHeader> decode_jwt_header(std::string_view token);

struct Jwk {
  std::string kty;
  std::optional<std::string> kid;
  std::optional<std::string> use;
  std::string n;  // RSA modulus and exponent, big-endian bytes (RSA keys only)
  std::string e;
};
// A key set: an object whose "keys" array holds only decodable keys; one bad key spoils the set.
Result<std::vector<Jwk>> parse_jwks(std::string_view text);

// An RSA public key ready to check signatures. A JWK's own "alg" is never consulted: only RS256 is used.
class VerificationKey {
 public:
  static Result<VerificationKey> from_jwk(const Jwk& jwk);
  bool verify_rs256(std::string_view signed_part, std::string_view signature) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

struct IdClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> nonce;
};

struct JwtRules {
  std::string issuer;
  std::string audience;
  std::uint64_t now = 0;
  std::uint64_t leeway = 60;
};
// Checks the RS256 signature, then "exp" (required, not older than now minus the leeway), "iss" and "aud",
// and decodes the claims ("sub" a string; "email" and "nonce" strings or null). "nbf" and "iat" are not
// looked at. The error is the verifier's own text.
Result<IdClaims> validate_jwt(std::string_view token, const VerificationKey& key, const JwtRules& rules);

// The sign-in server's discovery document as JSON, whatever the status; the HTTP client's text otherwise.
Result<Json> fetch_discovery_document();

// The whole check of a sign-in's ID token against the server's published keys.
Result<IdClaims> verify_id_token(const std::string& id_token, const std::string& client_id, const std::string& nonce);

}  // namespace tabulo
