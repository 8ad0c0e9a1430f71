/*
 * Looks up embedded page files by exact path, unpacks them, and formats a script's hash for a
 * content security policy.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tabulo {

const PageAsset* find_page_asset(std::span<const PageAsset> assets, std::string_view path) {
  for (const auto& a : assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<std::string> decompress_page_asset(const PageAsset& asset) {
  std::string out(asset.served_size, '\0');
  std::size_t out_size = out.size();
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  // The buffer has exactly the declared size, so a longer stream fails to decode, and the size
  // check catches a shorter one.
  if (BrotliDecoderDecompress(asset.size, asset.data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.served_size) {
    return fail("could not decompress " + std::string(asset.path));
  }
  return out;
}

std::string script_digest(std::string_view bytes) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hash);
  // Base64 turns 3 bytes into 4 characters: 32 hash bytes give 4 * 11 = 44, plus the terminating
  // NUL.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, hash, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace tabulo
