#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/app_context.h"
#include "shell/page_assets.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

namespace fs = std::filesystem;

TEST(PageAssets, FourFilesServedExactlyAsBuilt) {
  const auto assets = embedded_page_assets();
  ASSERT_EQ(assets.size(), 4u);
  int scripts = 0;
  for (const auto& a : assets) {
    const fs::path built = fs::path(TABULO_UI_DIST) / std::string(a.path).substr(1);
    ASSERT_TRUE(fs::exists(built)) << a.path;
    auto body = decompress_page_asset(a);
    ASSERT_TRUE(body.ok()) << a.path;
    EXPECT_EQ(body.value(), test::read_file(built)) << a.path;
    EXPECT_LT(a.size, a.served_size) << a.path;  // stored compressed
    if (a.mime_type == "text/javascript") {
      ++scripts;
      EXPECT_EQ(embedded_bundle_digest(), script_digest(body.value()));
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_NE(find_page_asset(assets, "/index.html"), nullptr);
  EXPECT_NE(find_page_asset(assets, "/icon.svg"), nullptr);
}

TEST(PageAssets, OnlyExactKeysAreFound) {
  const auto assets = embedded_page_assets();
  for (const char* path : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/assets/", "/../index.html",
                           "/index.html/"}) {
    EXPECT_EQ(find_page_asset(assets, path), nullptr) << path;
  }
}

TEST(PageAssets, IndexRefersToTheBundleAndHasNoInlineScriptOrStyle) {
  auto html = decompress_page_asset(*find_page_asset(embedded_page_assets(), "/index.html"));
  ASSERT_TRUE(html.ok());
  const std::string& h = html.value();
  EXPECT_NE(h.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(h.find("style="), std::string::npos);
  EXPECT_EQ(h.find("<style"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(h, m, std::regex(R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)"></script>)re")));
  EXPECT_NE(find_page_asset(embedded_page_assets(), m[1].str()), nullptr);
  // Every script element loads the bundle; none carries code.
  EXPECT_EQ(std::regex_search(h, std::regex(R"re(<script(?![^>]*\bsrc=)[^>]*>)re")), false);
}

TEST(PageAssets, DigestIsStandardBase64OfSha256) {
  // SHA-256 of "abc", in standard Base64.
  EXPECT_EQ(script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ContentSecurityPolicy, ScriptSrcCarriesTheBundleDigestAndStyleSrcIsUntouched) {
  const AppContext ctx = app_context();
  const std::string& csp = ctx.content_security_policy;
  const std::string digest(embedded_bundle_digest());
  EXPECT_NE(csp.find("script-src 'self' " + digest + ";"), std::string::npos) << csp;
  EXPECT_NE(csp.find("; style-src 'self' 'unsafe-inline'"), std::string::npos) << csp;
  EXPECT_EQ(csp.substr(csp.size() - std::string("style-src 'self' 'unsafe-inline'").size()),
            "style-src 'self' 'unsafe-inline'");
  for (const char* directive : {"base-uri 'none'", "connect-src ipc:;", "default-src 'self'", "font-src 'self' data:",
                                "form-action 'none'", "frame-src 'none'", "img-src 'self' data:", "object-src 'none'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(ctx.product_name, "Tabulo");
  EXPECT_EQ(ctx.version, "0.1.0");
  EXPECT_EQ(ctx.identifier, "dev.tabulo.app");
  EXPECT_EQ(ctx.main_window.label, "main");
}

}  // namespace
}  // namespace tabulo
