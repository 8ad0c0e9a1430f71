#pragma once
// The page files carried inside the executable: each under its URL path key, stored Brotli-compressed and
// served decompressed. The table itself is generated at build time from the page build's output.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tabulo {

struct PageAsset {
  std::string_view path;       // URL path key, e.g. "/index.html"
  std::string_view mime_type;  // e.g. "text/html"
  const unsigned char* data;   // Brotli stream
  std::size_t size;            // stored bytes
  std::size_t served_size;     // bytes once decompressed
};

// The generated table of this build (four entries) and the script bundle's digest as a CSP source
// expression: 'sha256-<standard Base64 of the SHA-256 of the decompressed bundle>'.
std::span<const PageAsset> embedded_page_assets();
std::string_view embedded_bundle_digest();

// The entry under exactly `path` (the query and fragment already removed), or null.
const PageAsset* find_page_asset(std::span<const PageAsset> assets, std::string_view path);

// The served body of an entry.
Result<std::string> decompress_page_asset(const PageAsset& asset);

// 'sha256-…' of `bytes`, as written into script-src.
std::string script_digest(std::string_view bytes);

}  // namespace tabulo
