/*
 * Assembles what the windowed shell starts from: identity, main window, page assets and a content
 * security policy extended by the embedded bundle's digest.
 */
#include "app/app_context.h"

#include "windows/product.h"
#include "windows/windows.h"

namespace tabulo {

std::string content_security_policy(std::span<const std::string> script_digests) {
  std::string script_src = "'self'";
  // Each digest follows a space, as source expressions are space-separated; an empty span leaves
  // just 'self'.
  for (const auto& d : script_digests) script_src += " " + d;
  // The page reaches the core only through the bridge scheme; nothing else may be fetched.
  return "base-uri 'none'; connect-src ipc:; default-src 'self'; font-src 'self' data:; form-action 'none'; "
         "frame-src 'none'; img-src 'self' data:; object-src 'none'; script-src " +
         script_src + "; style-src 'self' 'unsafe-inline'";
}

AppContext app_context() {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kAppIdentifier;
  ctx.main_window = main_window_spec();
  // A named array, so the span passed below refers to a live string.
  const std::string digests[] = {std::string(embedded_bundle_digest())};
  ctx.content_security_policy = content_security_policy(digests);
  ctx.assets = embedded_page_assets();
  return ctx;
}

}  // namespace tabulo
