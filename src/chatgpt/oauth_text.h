#pragma once
// Small encodings of the OAuth exchanges: unpadded URL-safe Base64, random tokens, the PKCE challenge,
// percent-encoding of query and form values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulo {

// Unpadded URL-safe Base64 (alphabet A-Z a-z 0-9 - _, no "=").
std::string base64url_encode(std::string_view bytes);
// Strict decoding: only the URL-safe alphabet, no padding, no white space, and no impossible length or
// stray low bits. Nothing on any error.
std::optional<std::string> base64url_decode(std::string_view text);

// `bytes` bytes of the system's cryptographic random generator, as unpadded URL-safe Base64.
std::string random_urlsafe_token(std::size_t bytes);

// The S256 code challenge of a PKCE code verifier.
std::string pkce_challenge(std::string_view verifier);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string oauth_percent_encode(std::string_view text);
// key "=" percent-encoded value.
std::string query_pair(std::string_view key, std::string_view value);
// An application/x-www-form-urlencoded body of the fields in order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tabulo
