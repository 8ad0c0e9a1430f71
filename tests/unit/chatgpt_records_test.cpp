// The account's records: chatgpt.json, the stored sign-in record, the status, and the OAuth encodings.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/oauth_text.h"
#include "chatgpt/records.h"
#include "profiles/memory_secret_backend.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Puts an in-memory store in place of the system's secret store for the length of each test. The
// cached access token is reached through free functions and would outlive a test, so SetUp clears
// it along with the stored tokens. SetUp runs after the members are built, so the clearing already
// goes to the in-memory store.
class ChatGptRecords : public ::testing::Test {
 protected:
  void SetUp() override { clear_chatgpt_tokens(); }
  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
  ScopedSecretBackend scoped{store};
  TempDir dir;
};

TEST_F(ChatGptRecords, FirstReadCreatesTheFileInItsExactForm) {
  const Registration r = read_chatgpt_file(dir.path());
  // The prefix "urn:uuid:" has 9 characters and a UUID 36, which makes 45. The version digit is at
  // index 14 of the UUID, after 8 digits, a hyphen, 4 digits and another hyphen.
  ASSERT_EQ(r.host_id.size(), 45u);
  EXPECT_EQ(r.host_id.rfind("urn:uuid:", 0), 0u);
  EXPECT_EQ(r.host_id[9 + 14], '4');  // version-4 UUID
  EXPECT_EQ(
      read_file(dir / "chatgpt.json"),
      "{\n  \"host_id\": \"" + r.host_id + "\",\n  \"client_id\": null,\n  \"email\": null,\n  \"welcomed\": false\n}");
  // No temporary file may be left behind once the record is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "chatgpt.tmp"));
  // A second read gives the same record and writes nothing.
  const auto before = std::filesystem::last_write_time(dir / "chatgpt.json");
  EXPECT_EQ(read_chatgpt_file(dir.path()).host_id, r.host_id);
  EXPECT_EQ(std::filesystem::last_write_time(dir / "chatgpt.json"), before);

  // The welcome is not offered although welcomed is false, because nobody is signed in.
  const ChatGptStatus s = load_chatgpt_status(dir.path());
  EXPECT_EQ(to_compact(status_json(s)), R"({"signedIn":false,"email":null,"planUsage":false,"showWelcome":false})");
}

TEST_F(ChatGptRecords, AnEmptyHostIdIsRepairedAndTheRestKept) {
  write_file(dir / "chatgpt.json", R"({"host_id":"","client_id":"c1","email":"e@x","welcomed":true})");
  const Registration r = read_chatgpt_file(dir.path());
  EXPECT_EQ(r.host_id.size(), 45u);
  EXPECT_EQ(r.client_id, "c1");
  EXPECT_EQ(r.email, "e@x");
  EXPECT_TRUE(r.welcomed);
  // Reads the file again to show that the new id was saved; otherwise the next read would make up
  // another one.
  EXPECT_EQ(parse_registration(read_file(dir / "chatgpt.json")).value().host_id, r.host_id);
}

// Only host_id and welcomed are required, and neither may be null. Unknown fields and trailing
// white space are accepted, but a byte order mark, trailing text, a repeated field or an outer
// array is not. An empty host_id is not a parsing matter: read_chatgpt_file repairs it.
TEST_F(ChatGptRecords, RegistrationParsingTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"({"host_id":"h","client_id":null,"welcomed":false})", true},
      {R"({"host_id":"h","welcomed":true,"other":[1,2]} )"
       "\r\n\t",
       true},
      {R"({"host_id":"h","client_id":"c","email":"e","welcomed":false})", true},
      {"\xEF\xBB\xBF"
       R"({"host_id":"h","welcomed":false})",
       false},
      {R"({"host_id":"h","welcomed":false} x)", false},
      {R"({"host_id":"h"})", false},
      {R"({"welcomed":false})", false},
      {R"({"host_id":null,"welcomed":false})", false},
      {R"({"host_id":"h","welcomed":null})", false},
      {R"({"host_id":"h","welcomed":"false"})", false},
      {R"({"host_id":"h","client_id":5,"welcomed":false})", false},
      {R"({"host_id":"h","host_id":"g","welcomed":false})", false},
      {R"([{"host_id":"h","welcomed":false}])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_registration(c.text).ok(), c.valid) << c.text;
  // A null client_id and an absent email both read as no value.
  auto r = parse_registration(R"({"host_id":"h","client_id":null,"welcomed":false})");
  EXPECT_FALSE(r->client_id.has_value());
  EXPECT_FALSE(r->email.has_value());
}

TEST_F(ChatGptRecords, AnUnreadableFileIsKeptAsideAndReplaced) {
  // This record lacks welcomed, so it does not parse. Nothing is rescued from it: even the good
  // host_id and client_id are replaced, and the old text survives only in the .bad file.
  write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":"c1"})");
  const Registration r = read_chatgpt_file(dir.path());
  EXPECT_NE(r.host_id, "h");
  EXPECT_FALSE(r.client_id.has_value());
  EXPECT_EQ(read_file(dir / "chatgpt.json.bad"), R"({"host_id":"h","client_id":"c1"})");
  EXPECT_EQ(parse_registration(read_file(dir / "chatgpt.json")).value().host_id, r.host_id);
}

TEST_F(ChatGptRecords, AReadOnlyFolderGivesANewHostIdEachTimeAndWelcomedStillReplies) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  // Without write permission the folder can be read but no file can be made in it. Full permission
  // is given back before the checks, so the folder can be removed even when one of them fails.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  const std::string a = read_chatgpt_file(dir.path()).host_id;
  const std::string b = read_chatgpt_file(dir.path()).host_id;
  mark_chatgpt_welcomed(dir.path());
  ::chmod(dir.path().c_str(), 0700);
  // Two different ids show that a failed save is not reported to the caller, who gets a working
  // record that lasts for that call only.
  EXPECT_NE(a, b);
  EXPECT_FALSE(std::filesystem::exists(dir / "chatgpt.json"));
}

TEST_F(ChatGptRecords, WelcomedIsSetWhileSignedOut) {
  // No file exists yet, so marking has to create the whole record, not just change a field.
  mark_chatgpt_welcomed(dir.path());
  EXPECT_TRUE(read_chatgpt_file(dir.path()).welcomed);
}

TEST_F(ChatGptRecords, TokensFormAndSizeLimit) {
  Tokens t{"r", "openid", "sub", std::nullopt};
  EXPECT_EQ(tokens_text(t), R"({"refresh_token":"r","scopes":"openid","subject":"sub","email":null})");
  const std::size_t base = tokens_text(t).size();
  // Fills the record exactly to the limit. The base text of 68 bytes already counts the one-letter
  // token, hence the 1 added back: 1 + 1200 - 68 = 1133 letters, and 67 + 1133 = 1200 bytes.
  t.refresh_token = std::string(1 + kMaxTokensBytes - base, 'x');
  ASSERT_EQ(tokens_text(t).size(), 1200u);
  ASSERT_TRUE(save_chatgpt_tokens(t).ok());
  const auto stored = store->peek("dev.tabulo.app", "ai:chatgpt");
  EXPECT_EQ(stored, tokens_text(t));
  // One byte over the limit is refused before anything is written, so the earlier record is still
  // in the store. The limit applies to the whole JSON text, not to the token alone.
  Tokens big = t;
  big.refresh_token += "y";
  auto st = save_chatgpt_tokens(big);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "The ChatGPT session token is too large for Windows Credential Manager.");
  EXPECT_EQ(store->peek("dev.tabulo.app", "ai:chatgpt"), stored);
  // An error from the store is passed on with a prefix that says what failed.
  store->fail_writes("locked");
  EXPECT_EQ(save_chatgpt_tokens(t).error(), "could not save password to keychain: locked");
}

// A record that is not JSON, lacks its subject or has a number there counts as signed out, without
// an error to the caller.
TEST_F(ChatGptRecords, StoredRecordsThatDoNotParseMeanSignedOut) {
  for (const char* bad : {"not json", R"({"refresh_token":"r","scopes":"s","email":null})",
                          R"({"refresh_token":"r","scopes":"s","subject":1})"}) {
    store->put("dev.tabulo.app", "ai:chatgpt", bad);
    EXPECT_FALSE(load_chatgpt_tokens().has_value()) << bad;
    EXPECT_FALSE(load_chatgpt_status(dir.path()).signed_in);
    EXPECT_EQ(store->peek("dev.tabulo.app", "ai:chatgpt"), bad);  // left in place
  }
}

// The scope must be a whole word between white space, compared with case. Tabs, line breaks and
// the Unicode em space separate words too, so a plain search for the text would wrongly accept
// "directly" or the "x" form.
TEST_F(ChatGptRecords, PlanUsageTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"openid chatgpt.tokens.use.direct", true},
      {"openid\tchatgpt.tokens.use.direct", true},
      {"openid\nchatgpt.tokens.use.direct\n", true},
      {"openid\xE2\x80\x83"
       "chatgpt.tokens.use.direct",
       true},  // em space
      {"chatgpt.tokens.use.direct", true},
      {"chatgpt.tokens.use.directly", false},
      {"CHATGPT.TOKENS.USE.DIRECT", false},
      {"xchatgpt.tokens.use.direct", false},
      {"", false},
  };
  for (const auto& [scopes, expected] : cases) EXPECT_EQ(scopes_grant_plan_usage(scopes), expected) << scopes;
}

TEST_F(ChatGptRecords, StatusEmailPrecedenceAndWelcome) {
  write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":"c","email":"reg@x","welcomed":false})");
  EXPECT_EQ(to_compact(status_json(load_chatgpt_status(dir.path()))),
            R"({"signedIn":false,"email":"reg@x","planUsage":false,"showWelcome":false})");
  // These tokens carry no email, so the one from the file is used, as it was while signed out.
  // Signing in is also what makes the welcome appear.
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{"r", "openid", "s", std::nullopt}).ok());
  EXPECT_EQ(to_compact(status_json(load_chatgpt_status(dir.path()))),
            R"({"signedIn":true,"email":"reg@x","planUsage":false,"showWelcome":true})");
  // An email in the tokens wins over the one in the file.
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{"r", "chatgpt.tokens.use.direct", "s", "tok@x"}).ok());
  mark_chatgpt_welcomed(dir.path());
  EXPECT_EQ(to_compact(status_json(load_chatgpt_status(dir.path()))),
            R"({"signedIn":true,"email":"tok@x","planUsage":true,"showWelcome":false})");
}

TEST_F(ChatGptRecords, ClearForgetsTokensAndCacheButNotTheFile) {
  write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":"c","email":"reg@x","welcomed":true})");
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{"r", "", "s", std::nullopt}).ok());
  cache_access_token("at", 3600);
  // The expiry time survives clearing, so it says nothing about whether a token is cached; check
  // access_token for that.
  const std::uint64_t expires = cached_access_token().expires_at;
  clear_chatgpt_tokens();
  EXPECT_FALSE(load_chatgpt_tokens().has_value());
  EXPECT_FALSE(cached_access_token().access_token.has_value());
  EXPECT_EQ(cached_access_token().expires_at, expires);
  EXPECT_EQ(read_file(dir / "chatgpt.json"), R"({"host_id":"h","client_id":"c","email":"reg@x","welcomed":true})");
}

TEST(ChatGptOauthText, Base64UrlTable) {
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
  EXPECT_EQ(base64url_encode("foo"), "Zm9v");
  // The bits of FB FF split into 62, 63 and 60, which covers both characters that differ from
  // ordinary base64: '-' and '_'.
  EXPECT_EQ(base64url_encode("\xFB\xFF"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), "\xFB\xFF");
  EXPECT_EQ(base64url_decode("Zm9v"), "foo");
  // Padding, characters of the ordinary alphabet and spaces are refused. "Z" alone has 6 bits, too
  // few for a byte. "Zh" decodes to the same byte as "Zg" but has a leftover bit set, so each
  // value has just one accepted spelling.
  for (const char* bad : {"Zg==", "Zm9v=", "Z", "Zm9v+", "Zm/v", "Zm 9v", "Zh"}) {
    EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
  }
}

TEST(ChatGptOauthText, TokensChallengeAndEncoding) {
  // The argument counts random bytes, not characters: 32 bytes are 256 bits, which need 43
  // characters of 6 bits, and 48 bytes fill exactly 64.
  EXPECT_EQ(random_urlsafe_token(32).size(), 43u);
  EXPECT_EQ(random_urlsafe_token(48).size(), 64u);
  EXPECT_NE(random_urlsafe_token(32), random_urlsafe_token(32));
  // The worked example of the PKCE standard.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(query_pair("redirect_uri", "http://127.0.0.1:1455/auth/callback"),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A1455%2Fauth%2Fcallback");
  // A space becomes %20 and not '+', while '.', '~', '_' and '-' stay as they are.
  EXPECT_EQ(query_pair("login_hint", "a b@c.d~_-"), "login_hint=a%20b%40c.d~_-");
  EXPECT_EQ(oauth_percent_encode("é"), "%C3%A9");
}

// The two page addresses must match exactly, so even a slash, query or fragment after them is
// refused. The prefixes allow whatever follows, which makes the slash after the host essential:
// without it, a longer host name that merely starts the same would pass. Case counts, even in the
// host.
TEST(ChatGptHelp, AllowListTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {kChatGptUsageUrl, true},
      {kOpenAiApiKeysUrl, true},
      {std::string(kChatGptUsageUrl) + "/", false},
      {std::string(kChatGptUsageUrl) + "?x=1", false},
      {std::string(kChatGptUsageUrl) + "#top", false},
      {"https://chatgpt.com/Settings/Usage", false},
      {std::string(kOpenAiApiKeysUrl) + "/", false},
      {kOpenAiHelpPrefix, true},
      {std::string(kOpenAiHelpPrefix) + "en/articles/1?q=2#x", true},
      {std::string(kClaudePlatformPrefix) + "docs", true},
      {std::string(kAnthropicConsolePrefix) + "settings/keys", true},
      {"https://help.openai.com", false},
      {"https://help.openai.com.evil.test/", false},
      {"http://help.openai.com/", false},
      {"https://HELP.openai.com/", false},
      {"", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_help_url_allowed(url), allowed) << url;
}

}  // namespace
}  // namespace tabulo
