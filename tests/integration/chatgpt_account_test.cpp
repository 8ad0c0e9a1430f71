// The ChatGPT account against a fake sign-in server and API on 127.0.0.1: sign-in through the loopback
// receiver, ID-token checks, refresh, sign-out with revocation, the Responses call and the model list. The
// credential store is the in-memory one here; the last test runs the whole flow on the real keyring.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "app/app.h"
#include "chatgpt/account.h"
#include "chatgpt/chatgpt_config.h"
#include "chatgpt/jwt.h"
#include "chatgpt/receiver.h"
#include "commands/commands.h"
#include "profiles/credentials.h"
#include "profiles/libsecret_backend.h"
#include "profiles/memory_secret_backend.h"
#include "shell/headless_shell.h"
#include "support/dispatch.h"
#include "support/fake_openai.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tabulo {
namespace {

using namespace std::chrono_literals;
using test::FakeOpenAi;
using test::FakeResponse;
using test::read_file;
using test::TempDir;
using test::write_file;

// Seconds that the test clock adds to the system time, so a test can age a cached token without
// sleeping. It is atomic because the account code also runs on async threads while the test thread
// sets it.
std::atomic<std::int64_t> g_clock_offset{0};

// Starts from the fake server's own configuration, so requests go there, then shortens the pause
// between revocation attempts and replaces the clock. The 100 ms unit matters to
// SignOutRetriesAndConfirmationTable, which expects 100 + 200 ms of waiting over three attempts.
ChatGptConfig test_config(const FakeOpenAi& fake) {
  ChatGptConfig c = fake.config();
  c.revoke_pause = 100ms;
  c.clock = [] {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The offset is read at each call, not when the configuration is built, so changing
    // g_clock_offset takes effect without installing a new configuration.
    return static_cast<std::uint64_t>(now.count() + g_clock_offset.load());
  };
  return c;
}

// Query pairs of a URL, in order, decoded.
std::vector<std::pair<std::string, std::string>> url_pairs(const std::string& url) {
  // Without a '?' find returns npos, and npos + 1 wraps to 0, so the whole string is then parsed
  // as pairs.
  return test::split_form(url.substr(url.find('?') + 1));
}

// Keeps order and duplicates, so comparing the result with a literal list checks the sequence and
// the number of fields as well as their names.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

// Gives each test its own fake server, in-memory store and config directory. The ChatGPT
// configuration and the token state are process-wide, so SetUp and TearDown have to reset them by
// hand; the members take care of themselves.
class ChatGptAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    g_clock_offset = 0;
    set_chatgpt_config_for_tests(test_config(fake));
    // Drops the saved tokens and the cached access token. A token left by an earlier test would
    // otherwise answer chatgpt_access_token without any request to this fake.
    clear_chatgpt_tokens();
  }
  // The installed configuration outlives the fixture and points at this fake's address, so the
  // default one is put back before the fake is destroyed.
  void TearDown() override { set_chatgpt_config_for_tests(ChatGptConfig{}); }

  // What one sign-in produced: the address the flow wanted opened, the raw reply the browser got
  // from the loopback receiver, and the outcome of the flow. The first two stay empty if the flow
  // never asked for a browser.
  struct SignIn {
    std::string url;
    std::string browser_reply;
    // Result has to start as something, so it starts as a failure; sign_in replaces it once the
    // flow has returned.
    Result<ChatGptStatus> result = fail("not run");
  };

  // Runs a sign-in; the browser follows the authorize URL unless `browse` says otherwise.
  SignIn sign_in(std::function<std::string(const std::string& url)> browse = nullptr) {
    // Carries the address from the flow's thread to this one. set_value throws on a second call,
    // so the flow may open the browser only once per sign-in.
    std::promise<std::string> opened;
    auto url_future = opened.get_future();
    // The flow blocks until the redirect arrives, and this thread is the one that sends it, so the
    // flow needs a real thread. With a deferred launch it would not start before flow.get() and
    // the wait for the address would run out.
    auto flow = std::async(std::launch::async, [&] {
      return chatgpt_sign_in_flow(dir.path(), [&opened](const std::string& url) -> Status {
        opened.set_value(url);
        return {};
      });
    });
    SignIn s;
    // A flow that fails before it opens the browser never sets the promise, so the full 10 s pass
    // here, the browser step is skipped and the error comes out of flow.get().
    if (url_future.wait_for(10s) == std::future_status::ready) {
      s.url = url_future.get();
      s.browser_reply = browse ? browse(s.url) : fake.act_as_browser(s.url);
    }
    // Waiting for the flow here also keeps `opened` alive for as long as the flow's lambda may use
    // the reference to it.
    s.result = flow.get();
    return s;
  }

  // Looks into the store directly instead of through the account code, so a test sees what was
  // really written. A missing record and one that does not parse both give nullopt.
  std::optional<Tokens> stored() {
    auto text = store->peek("dev.tabulo.app", "ai:chatgpt");
    if (!text) return std::nullopt;
    auto t = parse_tokens(*text);
    return t.ok() ? std::optional<Tokens>(t.value()) : std::nullopt;
  }

  FakeOpenAi fake;
  std::shared_ptr<MemorySecretBackend> store = std::make_shared<MemorySecretBackend>();
  // Routes the account code's keyring access to `store`. It is built from `store`, so it must be
  // declared after it; destruction then runs the other way round and the routing ends first.
  ScopedSecretBackend scoped{store};
  TempDir dir;
};

TEST_F(ChatGptAccount, FirstSignInRegistersAndStoresTokensOnlyInTheStore) {
  // A host id without a client id makes this a first registration. The old e-mail is there to show
  // that it is not sent as a login hint, since the pair list below has none, and that the new one
  // replaces it.
  write_file(dir / "chatgpt.json", R"({"host_id":"urn:uuid:h1","client_id":null,"email":"old@x","welcomed":false})");
  SignIn s = sign_in();
  ASSERT_TRUE(s.result.ok()) << s.result.error();
  EXPECT_EQ(s.browser_reply, ok_reply(kSignedInPage));
  EXPECT_EQ(to_compact(status_json(s.result.value())),
            R"({"signedIn":true,"email":"ada@example.com","planUsage":true,"showWelcome":true})");

  // The authorize request: eleven pairs in order, the placeholder client and the application's name.
  const auto pairs = url_pairs(s.url);
  EXPECT_EQ(s.url.rfind(fake.origin() + "/api/accounts/authorize?client_id=dynamic_agent_client&ext_agent_host_id="
                                        "urn%3Auuid%3Ah1&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                        0),
            0u)
      << s.url;
  EXPECT_EQ(keys_of(pairs), (std::vector<std::string>{"client_id", "ext_agent_host_id", "response_type", "redirect_uri",
                                                      "scope", "resource", "state", "nonce", "code_challenge_method",
                                                      "code_challenge", "agent_name_hint"}));
  EXPECT_NE(
      s.url.find("&scope=openid%20profile%20email%20offline_access%20resource.invoke%20chatgpt.tokens.use.direct&"),
      std::string::npos);
  std::map<std::string, std::string> q(pairs.begin(), pairs.end());
  EXPECT_EQ(q["resource"], fake.api_base());
  EXPECT_EQ(q["state"].size(), 43u);
  EXPECT_EQ(q["nonce"].size(), 43u);
  EXPECT_EQ(q["code_challenge"].size(), 43u);
  EXPECT_EQ(q["agent_name_hint"], "Tabulo");

  // The code exchange: six fields in order, with the verifier that matches the challenge (the fake checks it).
  std::string exchange;
  // Keeps the body of the last request to the token endpoint. If there was none, `exchange` stays
  // empty and the comparison of the keys below fails.
  for (const auto& r : fake.server().requests())
    if (r.path == "/api/accounts/oauth/token") exchange = r.body;
  EXPECT_EQ(keys_of(test::split_form(exchange)),
            (std::vector<std::string>{"grant_type", "client_id", "code", "code_verifier", "redirect_uri", "resource"}));
  // The authorize request used the placeholder client, but the exchange must already use the id
  // that came back in the redirect.
  EXPECT_EQ(test::form_map(exchange)["client_id"], "app_issued_client");
  // OAuth requires the exchange to repeat the redirect address of the authorize request exactly,
  // port included.
  EXPECT_EQ(test::form_map(exchange)["redirect_uri"], q["redirect_uri"]);

  const std::string file = read_file(dir / "chatgpt.json");
  // The whole text is compared, so this fixes the indentation and the key order too. host_id and
  // welcomed are carried over from the seeded file, while client_id and email come from the
  // sign-in.
  EXPECT_EQ(file,
            "{\n  \"host_id\": \"urn:uuid:h1\",\n  \"client_id\": \"app_issued_client\",\n  \"email\": "
            "\"ada@example.com\",\n  \"welcomed\": false\n}");
  const auto tokens = stored();
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->refresh_token, fake.current_refresh_token());
  EXPECT_EQ(tokens->subject, "user-42");
  // The fake's tokens start with "refresh-" and "access-", as in "access-1", so searching for the
  // prefixes finds a leaked token whatever its number.
  EXPECT_EQ(file.find("refresh-"), std::string::npos);
  EXPECT_EQ(file.find("access-"), std::string::npos);

  // The access token is cached: no refresh request.
  auto token = chatgpt_access_token(dir.path());
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(token.value(), "access-1");
  // The one request is the code exchange itself. A refresh goes to the same path and would raise
  // the count to 2.
  EXPECT_EQ(fake.server().count("/api/accounts/oauth/token"), 1);
  int port = 0;
  std::string target;
  // The redirect address is the only place that tells which port the receiver used. The port must
  // refuse connections once the sign-in is over.
  ASSERT_TRUE(test::split_loopback_url(q["redirect_uri"], port, target));
  EXPECT_TRUE(test::port_refuses(port));

  // A later sign-in names the stored client and e-mail and needs no client id in the redirect.
  SignIn again = sign_in();
  ASSERT_TRUE(again.result.ok()) << again.result.error();
  const auto later = url_pairs(again.url);
  EXPECT_EQ(later.front(), (std::pair<std::string, std::string>{"client_id", "app_issued_client"}));
  EXPECT_EQ(later.back(), (std::pair<std::string, std::string>{"login_hint", "ada@example.com"}));
  EXPECT_NE(again.url.find("login_hint=ada%40example.com"), std::string::npos);
}

TEST_F(ChatGptAccount, AWrongStateCallbackIsRefusedAndTheRealOneStillCompletes) {
  std::string stray_reply;
  // Alters the pairs the fake puts into the redirect, so act_as_browser delivers a callback with
  // the right path and a valid code but a state the flow did not issue.
  fake.tweak_redirect = [](auto& pairs) {
    for (auto& [k, v] : pairs)
      if (k == "state") v = "forged-state";
  };
  SignIn s = sign_in([&](const std::string& url) {
    stray_reply = fake.act_as_browser(url);  // the callback with another state
    // Other paths and a missing state change nothing either.
    const auto q = test::form_map(url.substr(url.find('?') + 1));
    int port = 0;
    std::string target;
    test::split_loopback_url(q.at("redirect_uri"), port, target);
    // A callback without a state gets the same refusal as one with a wrong state, and on the next
    // line the right state on another path gets it too. Path and state must both match before the
    // receiver accepts a request.
    EXPECT_EQ(test::raw_exchange(port, "GET /auth/callback?code=x HTTP/1.1\r\n\r\n"), kBadRequestReply);
    EXPECT_EQ(test::raw_exchange(port, "GET /other?state=" + q.at("state") + " HTTP/1.1\r\n\r\n"), kBadRequestReply);
    // Then the real redirect arrives.
    const std::string code = fake.authorizations().back().code;
    // The code of the refused callback was never exchanged, so it is still good. The client id has
    // to be in the address because no registration is stored yet; without it the sign-in would end
    // as incomplete.
    return test::raw_exchange(port, "GET /auth/callback?code=" + code + "&state=" + q.at("state") +
                                        "&client_id=app_issued_client HTTP/1.1\r\n\r\n");
  });
  EXPECT_EQ(stray_reply, kBadRequestReply);
  ASSERT_TRUE(s.result.ok()) << s.result.error();
  EXPECT_EQ(s.browser_reply, ok_reply(kSignedInPage));
  EXPECT_TRUE(s.result->signed_in);
}

// Each case spoils one property of the ID token and expects the message of the check that catches
// it. Refusal has to come before anything is written, so both the store and chatgpt.json are
// looked at afterwards.
TEST_F(ChatGptAccount, ForgedOrMismatchedIdTokensAreRefusedAndNothingIsStored) {
  // The cases capture this key by reference and the fake keeps its address, so it is declared
  // outside the table and lives through the whole loop.
  test::TestRsaKey forger;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signed by another key", [&] { fake.forging_key = &forger; }, "ID token validation failed: invalid signature"},
      {"another nonce", [&] { fake.tweak_id_token = [](Json&, Json& c) { c["nonce"] = "x"; }; },
       "ID token nonce mismatch — sign-in aborted"},
      {"no nonce", [&] { fake.tweak_id_token = [](Json&, Json& c) { c.erase("nonce"); }; },
       "ID token nonce mismatch — sign-in aborted"},
      {"another audience", [&] { fake.tweak_id_token = [](Json&, Json& c) { c["aud"] = "someone-else"; }; },
       "ID token validation failed: invalid audience"},
      {"expired", [&] { fake.tweak_id_token = [](Json&, Json& c) { c["exp"] = c["iat"].get<long long>() - 61; }; },
       "ID token validation failed: the token has expired"},
      {"HS256", [&] { fake.tweak_id_token = [](Json& h, Json&) { h["alg"] = "HS256"; }; },
       "ID token isn't RS256-signed — rejected"},
      {"no key id", [&] { fake.tweak_id_token = [](Json& h, Json&) { h.erase("kid"); }; },
       "ID token has no key id — rejected"},
      {"unknown key id", [&] { fake.tweak_id_token = [](Json& h, Json&) { h["kid"] = "other"; }; },
       "No matching OpenAI signing key for the ID token"},
  };
  for (const auto& c : cases) {
    // Both hooks are cleared before each case arranges its own. Otherwise the forging key of the
    // first case would still be set for the nonce cases, and those would no longer test a single
    // change.
    fake.forging_key = nullptr;
    fake.tweak_id_token = nullptr;
    c.arrange();
    SignIn s = sign_in();
    // The assertion is fatal because error() on the next line only makes sense for a failed
    // result.
    ASSERT_FALSE(s.result.ok()) << c.name;
    EXPECT_EQ(s.result.error(), c.error) << c.name;
    EXPECT_FALSE(stored().has_value()) << c.name;
    // An unset client id also means that the next case starts as a first registration again, so
    // the cases do not depend on their order.
    EXPECT_FALSE(read_chatgpt_file(dir.path()).client_id.has_value()) << c.name;
  }
}

TEST_F(ChatGptAccount, RedirectOutcomesTable) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // `tweak` edits the pairs of the redirect just before the fake sends it, and `error` is the
  // exact message the flow must return.
  struct Case {
    std::function<void(Pairs&)> tweak;
    std::string error;
  };
  // Overwrites the first pair with this key or appends a new one. Setting "error" leaves the code
  // in place, so the error cases also show that an error wins over a code in the same redirect.
  auto set = [](Pairs& p, const std::string& k, const std::string& v) {
    for (auto& [key, value] : p)
      if (key == k) {
        value = v;
        return;
      }
    p.emplace_back(k, v);
  };
  auto drop = [](Pairs& p, const std::string& k) { std::erase_if(p, [&](auto& kv) { return kv.first == k; }); };
  // "access_denied" has a message of its own. Other errors are joined with their description by a
  // space, so "server_error" without a description ends in a blank. The placeholder client id
  // counts as no id at all.
  const std::vector<Case> cases = {
      {[&](Pairs& p) { set(p, "error", "access_denied"); }, "Sign-in was cancelled"},
      {[&](Pairs& p) { set(p, "error", "server_error"); }, "Sign-in failed: server_error "},
      {[&](Pairs& p) {
         set(p, "error", "server_error");
         set(p, "error_description", "try later");
       },
       "Sign-in failed: server_error try later"},
      {[&](Pairs& p) { drop(p, "code"); }, "Sign-in response had no authorization code"},
      {[&](Pairs& p) { set(p, "client_id", "dynamic_agent_client"); },
       "Registration incomplete: OpenAI did not issue a client id"},
      {[&](Pairs& p) { drop(p, "client_id"); }, "Registration incomplete: OpenAI did not issue a client id"},
  };
  for (const auto& c : cases) {
    fake.tweak_redirect = c.tweak;
    SignIn s = sign_in();
    ASSERT_FALSE(s.result.ok()) << c.error;
    EXPECT_EQ(s.result.error(), c.error);
    // The receiver's page follows the redirect alone: a code without an error reads as signed in there.
    const bool page_ok = c.error.rfind("Registration", 0) == 0;
    EXPECT_EQ(s.browser_reply, ok_reply(page_ok ? kSignedInPage : kNotCompletedPage)) << c.error;
    EXPECT_FALSE(stored().has_value());
  }
  // A stored client: another client id in the redirect is refused.
  write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":"mine","email":null,"welcomed":false})");
  fake.tweak_redirect = [&](Pairs& p) { set(p, "client_id", "theirs"); };
  SignIn s = sign_in();
  ASSERT_FALSE(s.result.ok());
  EXPECT_EQ(s.result.error(), "Sign-in returned a different client id — rejected");
  EXPECT_EQ(url_pairs(s.url).size(), 10u);  // no e-mail stored: no login hint
}

// Removes or changes one field of the code exchange's reply at a time. A missing ID, refresh or
// access token ends the sign-in, while scope, lifetime and the e-mail claim are optional.
TEST_F(ChatGptAccount, TokenReplyTable) {
  write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":null,"email":"old@x","welcomed":false})");
  // The seeded text is on one line and the account code writes the file indented, so the
  // comparison below would notice even a rewrite with unchanged values.
  const std::string file_before = read_file(dir / "chatgpt.json");
  struct Case {
    const char* name;
    std::function<void(Json&)> reply;
    std::string error;
  };
  // A lifetime that is present must be a whole number: 1.5 is refused and not rounded. A missing
  // one is accepted further down and counts as 3600 s.
  const std::vector<Case> refused = {
      {"no ID token", [](Json& r) { r.erase("id_token"); }, "Token response had no ID token"},
      {"no refresh token", [](Json& r) { r.erase("refresh_token"); },
       "Token response had no refresh token (offline_access not granted)"},
      {"no access token", [](Json& r) { r.erase("access_token"); },
       "error decoding response body: missing field `access_token`"},
      {"a fractional lifetime", [](Json& r) { r["expires_in"] = 1.5; },
       "error decoding response body: expires_in is not a non-negative integer"},
  };
  for (const auto& c : refused) {
    fake.tweak_code_reply = c.reply;
    SignIn s = sign_in();
    ASSERT_FALSE(s.result.ok()) << c.name;
    EXPECT_EQ(s.result.error(), c.error) << c.name;
    EXPECT_FALSE(stored().has_value()) << c.name;
    // Nothing of the failed sign-in reaches chatgpt.json, not even after the ID token was accepted.
    EXPECT_EQ(read_file(dir / "chatgpt.json"), file_before) << c.name;
  }

  // No scope, no lifetime and no e-mail claim: signed in without plan usage, an hour's token, no e-mail kept.
  fake.tweak_code_reply = [](Json& r) {
    r.erase("scope");
    r.erase("expires_in");
  };
  fake.tweak_id_token = [](Json&, Json& c) { c.erase("email"); };
  SignIn s = sign_in();
  ASSERT_TRUE(s.result.ok()) << s.result.error();
  // planUsage follows the granted scopes. With no scope in the reply it is false, although the
  // sign-in itself succeeded.
  EXPECT_EQ(to_compact(status_json(s.result.value())),
            R"({"signedIn":true,"email":null,"planUsage":false,"showWelcome":true})");
  EXPECT_EQ(stored()->scopes, "");
  EXPECT_FALSE(stored()->email.has_value());
  // The seeded "old@x" is gone: a sign-in without an e-mail claim clears the stored address and
  // does not fall back to the earlier one.
  EXPECT_FALSE(read_chatgpt_file(dir.path()).email.has_value());
  // expires_at is an absolute time on the configuration's clock, in seconds, so it has to be
  // compared with chatgpt_now() and not with a plain lifetime.
  EXPECT_EQ(cached_access_token().expires_at, chatgpt_now() + 3600);
}

TEST_F(ChatGptAccount, TimeoutEndsTheWaitAndClosesThePort) {
  ChatGptConfig c = test_config(fake);
  // Replaces the configuration from SetUp for this test, so the wait ends after 300 ms. The
  // message checked below has the five minutes as fixed text and does not change with this value.
  c.signin_wait = 300ms;
  set_chatgpt_config_for_tests(c);
  std::string url;
  // Records the address but never contacts the receiver, which leaves the flow waiting until its
  // time is up.
  SignIn s = sign_in([&](const std::string& u) {
    url = u;
    return std::string();
  });
  ASSERT_FALSE(s.result.ok());
  EXPECT_EQ(s.result.error(), "Sign-in timed out after 5 minutes");
  int port = 0;
  std::string target;
  ASSERT_TRUE(test::split_loopback_url(test::form_map(url.substr(url.find('?') + 1))["redirect_uri"], port, target));
  EXPECT_TRUE(test::port_refuses(port));
}

TEST_F(ChatGptAccount, BrowserFailureAndTokenEndpointErrors) {
  // Calls the flow directly because the opener inside sign_in always reports success. The opener's
  // own error text becomes the end of the message.
  auto r = chatgpt_sign_in_flow(dir.path(), [](const std::string&) -> Status { return fail("no display"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not open the browser: no display");

  // The fake refuses a code that was already used: the exchange fails with its body.
  SignIn s = sign_in([&](const std::string& url) {
    const std::string first = fake.act_as_browser(url);
    return first;
  });
  ASSERT_TRUE(s.result.ok());
  SignIn replay = sign_in([&](const std::string& url) {
    const auto q = test::form_map(url.substr(url.find('?') + 1));
    int port = 0;
    std::string target;
    test::split_loopback_url(q.at("redirect_uri"), port, target);
    // The state belongs to the current sign-in, so the receiver accepts the callback; only the
    // code is old. No client id is needed in the address because one is already stored.
    return test::raw_exchange(port, "GET /auth/callback?code=code-1&state=" + q.at("state") + " HTTP/1.1\r\n\r\n");
  });
  ASSERT_FALSE(replay.result.ok());
  EXPECT_EQ(replay.result.error(), R"(Token exchange failed: {"error":"invalid_grant"})");
}

// The issued client id and the e-mail are written before the tokens are saved, so a failed save keeps them; the
// earlier tokens stay as they were and no access token is cached.
TEST_F(ChatGptAccount, AFailedTokenSaveKeepsTheIssuedRegistration) {
  const std::string registered =
      "{\n  \"host_id\": \"h\",\n  \"client_id\": \"app_issued_client\",\n  \"email\": \"ada@example.com\",\n"
      "  \"welcomed\": false\n}";
  // `arrange` makes the save fail in one particular way after the sign-in has passed its other
  // checks; `error` is the message the caller gets.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a record too large for the store",
       [&] { fake.tweak_code_reply = [](Json& r) { r["refresh_token"] = std::string(1200, 'r'); }; },
       "The ChatGPT session token is too large for Windows Credential Manager."},
      {"a locked store",
       [&] {
         // Back to a token of normal size, so the locked store is the only cause of the failure.
         // This case comes last because nothing here unlocks the store again.
         fake.tweak_code_reply = nullptr;
         store->fail_writes("the keyring is locked");
       },
       "could not save password to keychain: the keyring is locked"},
  };
  for (const auto& c : cases) {
    write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":null,"email":null,"welcomed":false})");
    const std::string earlier = R"({"refresh_token":"earlier","scopes":"","subject":"s","email":null})";
    // Clearing comes before the put because it removes the saved record too. Writing straight into
    // the store then leaves an earlier record with no cached access token beside it.
    clear_chatgpt_tokens();
    store->put("dev.tabulo.app", "ai:chatgpt", earlier);
    c.arrange();
    SignIn s = sign_in();
    ASSERT_FALSE(s.result.ok()) << c.name;
    EXPECT_EQ(s.result.error(), c.error) << c.name;
    EXPECT_EQ(read_file(dir / "chatgpt.json"), registered) << c.name;
    EXPECT_EQ(store->peek("dev.tabulo.app", "ai:chatgpt"), earlier) << c.name;
    // The token reply did contain an access token. Caching it would leave the user signed in for a
    // while with nothing saved to refresh it from.
    EXPECT_FALSE(cached_access_token().access_token.has_value()) << c.name;
  }
}

TEST_F(ChatGptAccount, DiscoveryAndKeySetLocationTable) {
  struct Case {
    // Builds the discovery document from the fake's origin, whose port is known only at run time.
    std::function<Json(const std::string&)> doc;
    std::string error;  // empty: accepted
  };
  // The key set address must start with the origin followed by a slash. The bare origin fails for
  // lack of the slash, and origin + ".evil.test/" shows why it is required: a plain prefix check
  // would accept that other host.
  const std::vector<Case> cases = {
      {[](const std::string& o) {
         return Json{{"jwks_uri", o + "/jwks.json?x=1"}};
       },
       ""},
      {[](const std::string& o) {
         // This address passes the location check, since it is the origin and a slash. It fails
         // one step later, because what the fake serves there is not a key set.
         return Json{{"jwks_uri", o + "/"}};
       },
       "error decoding response body"},
      {[](const std::string&) {
         return Json{{"jwks_uri", "http://127.0.0.2:1/jwks.json"}};
       },
       "Unexpected JWKS location in OpenAI's discovery document"},
      {[](const std::string& o) {
         return Json{{"jwks_uri", o}};
       },
       "Unexpected JWKS location in OpenAI's discovery document"},
      {[](const std::string& o) {
         return Json{{"jwks_uri", o + ".evil.test/jwks.json"}};
       },
       "Unexpected JWKS location in OpenAI's discovery document"},
      {[](const std::string&) {
         return Json{{"jwks_uri", 5}};
       },
       "OpenAI discovery document has no jwks_uri"},
      {[](const std::string&) {
         return Json{{"jwks_uri", nullptr}};
       },
       "OpenAI discovery document has no jwks_uri"},
      {[](const std::string&) { return Json::object(); }, "OpenAI discovery document has no jwks_uri"},
      {[](const std::string&) { return Json::array(); }, "OpenAI discovery document has no jwks_uri"},
  };
  for (const auto& c : cases) {
    fake.discovery = c.doc;
    SignIn s = sign_in();
    if (c.error.empty()) {
      EXPECT_TRUE(s.result.ok()) << (s.result.ok() ? "" : s.result.error());
    } else {
      ASSERT_FALSE(s.result.ok()) << c.error;
      // Only the start is compared, since a decoding error may continue with details from the
      // parser.
      EXPECT_EQ(s.result.error().substr(0, c.error.size()), c.error);
    }
  }
}

// Starts each test from a finished sign-in: client "app_issued_client" in chatgpt.json,
// "refresh-1" in the store, "access-1" in the cache and one request to the token endpoint already
// counted.
class ChatGptSignedIn : public ChatGptAccount {
 protected:
  void SetUp() override {
    ChatGptAccount::SetUp();
    SignIn s = sign_in();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-finished sign-in.
    ASSERT_TRUE(s.result.ok()) << s.result.error();
  }
};

TEST_F(ChatGptSignedIn, RefreshRunsWhenTheCachedTokenIsAboutToExpire) {
  // Cached for 3600 s: at 3600 - 121 s it is still used, at 3600 - 120 s it is refreshed.
  g_clock_offset = 3600 - 121;
  EXPECT_EQ(chatgpt_access_token(dir.path()).value(), "access-1");
  EXPECT_EQ(fake.server().count("/api/accounts/oauth/token"), 1);
  g_clock_offset = 3600 - 120;
  auto t = chatgpt_access_token(dir.path());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t.value(), "access-2");
  EXPECT_EQ(stored()->refresh_token, "refresh-2");  // rotated and stored
  const auto form = test::split_form(fake.server().requests().back().body);
  EXPECT_EQ(keys_of(form), (std::vector<std::string>{"grant_type", "client_id", "refresh_token", "resource"}));
  EXPECT_EQ(form[1].second, "app_issued_client");
  // The request must carry the old token. "refresh-2" arrives only in the reply to it and replaces
  // "refresh-1" in the store afterwards.
  EXPECT_EQ(form[2].second, "refresh-1");
}

TEST_F(ChatGptSignedIn, OverlappingCallsSendOneRefresh) {
  // Drops "access-1" from the cache, and the next line saves a refresh token alone. Without this
  // both calls would be answered from the cache and no refresh would be needed.
  clear_chatgpt_tokens();
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{fake.current_refresh_token(), "s", "user-42", std::nullopt}).ok());
  const int before = fake.server().count("/api/accounts/oauth/token");
  auto a = std::async(std::launch::async, [&] { return chatgpt_access_token(dir.path()); });
  auto b = std::async(std::launch::async, [&] { return chatgpt_access_token(dir.path()); });
  const auto ra = a.get();
  const auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  // The fake numbers its access tokens, so equal values mean that the second call got the token
  // the first one fetched. This holds whether it waited for the running refresh or found the
  // result in the cache.
  EXPECT_EQ(ra.value(), rb.value());
  EXPECT_EQ(fake.server().count("/api/accounts/oauth/token"), before + 1);
}

TEST_F(ChatGptSignedIn, RefreshFailuresTable) {
  // `tokens_kept` separates failures that end the session from those that may pass. Only a refresh
  // token the server has declared dead is deleted; otherwise the user could not try again.
  struct Case {
    int status;
    std::string body;
    std::string error;
    bool tokens_kept;
  };
  // The error code is compared exactly, so "Invalid_Grant" is treated as a passing failure. A body
  // that is not JSON or has an object as its error gives an empty code, hence the "()" in the
  // message.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant"})", "Your ChatGPT session ended. Sign in again with “Continue with ChatGPT”.",
       false},
      {401, R"({"error":"refresh_token_reused"})",
       "Your ChatGPT session ended. Sign in again with “Continue with ChatGPT”.", false},
      {401, R"({"error":"invalid_client"})", "ChatGPT client registration is invalid — sign out and sign in again.",
       true},
      {400, R"({"error":"Invalid_Grant"})", "Could not refresh the ChatGPT session (Invalid_Grant). Try again shortly.",
       true},
      {500, "<html>oops</html>", "Could not refresh the ChatGPT session (). Try again shortly.", true},
      {400, R"({"error":{"code":"x"}})", "Could not refresh the ChatGPT session (). Try again shortly.", true},
      {200, R"({"refresh_token":"r"})", "error decoding response body: missing field `access_token`", true},
  };
  for (const auto& c : cases) {
    // Has to run for each case: a cached access token would be returned as it is, and the prepared
    // failure would never be requested.
    clear_chatgpt_tokens();
    ASSERT_TRUE(save_chatgpt_tokens(Tokens{"refresh-x", "s", "user-42", std::nullopt}).ok());
    fake.refresh_reply = [&c](const auto&) { return FakeResponse{c.status, {}, c.body}; };
    auto t = chatgpt_access_token(dir.path());
    ASSERT_FALSE(t.ok()) << c.body;
    EXPECT_EQ(t.error(), c.error);
    EXPECT_EQ(stored().has_value(), c.tokens_kept) << c.body;
    if (c.tokens_kept) {
      // In the last case the reply offers "r" as a new refresh token but has no access token. The
      // stored value must still be "refresh-x", so nothing is taken over from a reply that is
      // refused as a whole.
      EXPECT_EQ(stored()->refresh_token, "refresh-x");
    }
  }
  // A reply without refresh token, scope or lifetime keeps the stored ones and caches for an hour.
  clear_chatgpt_tokens();
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{"refresh-x", "chatgpt.tokens.use.direct", "user-42", "e@x"}).ok());
  fake.refresh_reply = [](const auto&) { return FakeResponse{200, {}, R"({"access_token":"fresh"})"}; };
  EXPECT_EQ(chatgpt_access_token(dir.path()).value(), "fresh");
  EXPECT_EQ(stored()->refresh_token, "refresh-x");
  EXPECT_EQ(stored()->scopes, "chatgpt.tokens.use.direct");
  EXPECT_EQ(cached_access_token().expires_at, chatgpt_now() + 3600);
  // An empty scope turns plan usage off.
  clear_chatgpt_tokens();
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{"refresh-x", "chatgpt.tokens.use.direct", "user-42", "e@x"}).ok());
  // A scope that is present but empty replaces the stored one, unlike the missing scope above,
  // which leaves it alone.
  fake.refresh_reply = [](const auto&) { return FakeResponse{200, {}, R"({"access_token":"f","scope":""})"}; };
  EXPECT_TRUE(chatgpt_access_token(dir.path()).ok());
  EXPECT_FALSE(load_chatgpt_status(dir.path()).plan_usage);
}

TEST_F(ChatGptSignedIn, SignedOutOrUnregisteredSendsNothing) {
  // Takes the client id out of the registration while tokens are still saved. A refresh cannot be
  // built without it, so the call must stop before sending anything.
  write_file(dir / "chatgpt.json", R"({"host_id":"h","client_id":null,"email":null,"welcomed":false})");
  clear_chatgpt_tokens();
  ASSERT_TRUE(save_chatgpt_tokens(Tokens{"r", "s", "u", std::nullopt}).ok());
  const auto before = fake.server().requests().size();
  EXPECT_EQ(chatgpt_access_token(dir.path()).error(), "Missing ChatGPT client registration — sign in again");
  clear_chatgpt_tokens();
  // Now both the tokens and the client id are missing, and the message is the one for being signed
  // out: the check for tokens comes before the check for the registration.
  EXPECT_EQ(chatgpt_access_token(dir.path()).error(),
            "Not signed in with ChatGPT. Use “Continue with ChatGPT” in Settings → AI.");
  EXPECT_EQ(chatgpt_models(dir.path()).error(),
            "Not signed in with ChatGPT. Use “Continue with ChatGPT” in Settings → AI.");
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(ChatGptSignedIn, SignOutRevokesTheRefreshToken) {
  // Read before signing out, because the store no longer has it afterwards.
  const std::string refresh = fake.current_refresh_token();
  EXPECT_EQ(chatgpt_sign_out(dir.path()), "Signed out of ChatGPT");
  EXPECT_EQ(fake.revoked_tokens(), std::vector<std::string>{refresh});
  const auto form = test::split_form(fake.server().requests().back().body);
  EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{
                      {"token", refresh}, {"token_type_hint", "refresh_token"}, {"client_id", "app_issued_client"}}));
  EXPECT_FALSE(stored().has_value());
  EXPECT_FALSE(cached_access_token().access_token.has_value());
  const auto status = load_chatgpt_status(dir.path());
  EXPECT_FALSE(status.signed_in);
  EXPECT_EQ(status.email, "ada@example.com");  // the registration keeps it
  // Nothing left to revoke.
  const auto before = fake.server().requests().size();
  EXPECT_EQ(chatgpt_sign_out(dir.path()), "Signed out");
  // With no token saved, not even the discovery document is fetched, and the shorter "Signed out"
  // replaces the message that confirms a revocation.
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(ChatGptSignedIn, SignOutRetriesAndConfirmationTable) {
  const std::string unconfirmed =
      "Signed out locally. Remote revocation wasn’t confirmed — you can disconnect Tabulo in ChatGPT Settings.";
  // `statuses` are the fake's answers to successive revocation requests, and a null `discovery`
  // keeps the fake's own document. `requests` is how many revocation requests must arrive.
  struct Case {
    std::vector<int> statuses;
    std::function<Json(const std::string&)> discovery;
    int requests;
    std::string reply;
  };
  // Copies the value into the returned function, because that function is called long after this
  // parameter is gone.
  auto endpoint = [](Json value) {
    return [value](const std::string&) { return Json{{"revocation_endpoint", value}}; };
  };
  // 503 and 502 are tried again, up to three requests in all, while 400 and 401 end it at once. In
  // the cases with 0 requests the fake would have answered 200, so the unconfirmed message shows
  // that it was never asked.
  const std::vector<Case> cases = {
      {{204}, nullptr, 1, "Signed out of ChatGPT"},
      {{400}, nullptr, 1, unconfirmed},
      {{401}, nullptr, 1, unconfirmed},
      {{503, 200}, nullptr, 2, "Signed out of ChatGPT"},
      {{503, 502, 503}, nullptr, 3, unconfirmed},
      {{200}, endpoint(nullptr), 0, unconfirmed},
      {{200}, endpoint(5), 0, unconfirmed},
      {{200}, [](const std::string&) { return Json::object(); }, 0, unconfirmed},
      // Only the sign-in server itself may receive the refresh token.
      {{200}, endpoint("http://127.0.0.2:9/revoke"), 0, unconfirmed},
  };
  for (const auto& c : cases) {
    FakeOpenAi server;  // fresh counters
    server.revoke_statuses = c.statuses;
    server.discovery = c.discovery;
    // Points the account code at this round's server. Only tokens are saved again below; the
    // client id still comes from the chatgpt.json that SetUp's sign-in wrote.
    set_chatgpt_config_for_tests(test_config(server));
    ASSERT_TRUE(save_chatgpt_tokens(Tokens{"refresh-z", "", "s", std::nullopt}).ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(chatgpt_sign_out(dir.path()), c.reply);
    EXPECT_EQ(server.server().count("/oauth/revoke"), c.requests) << c.statuses.size();
    if (c.requests == 3) {
      // The unit is the 100 ms from test_config: 100 ms after the first attempt and 200 ms after
      // the second make at least 300 ms.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);  // pauses of 1 and 2 units
    }
    // The local tokens go in every case. A server that cannot be reached or refuses the revocation
    // must not keep the user signed in on this machine.
    EXPECT_FALSE(stored().has_value());
  }
}

TEST_F(ChatGptSignedIn, ResponsesCallStreamsToItsEnd) {
  // Mixes what an event stream may contain: CRLF and LF line ends, an event line, and "data:" with
  // and without a space. The three deltas "SE", "LECT" and " 1" join to "SELECT 1"; the blank
  // inside the JSON string must survive.
  fake.responses_reply =
      FakeResponse{200,
                   {{"Content-Type", "text/event-stream"}, {"x-request-id", "req_123"}},
                   "event: response.output_text.delta\r\n"
                   "data: {\"type\":\"response.output_text.delta\",\"delta\":\"SE\"}\r\n\r\n"
                   "data: {\"type\":\"response.output_text.delta\",\"delta\":\"LECT\"}\n\n"
                   "data:{\"type\":\"response.output_text.delta\",\"delta\":\" 1\"}\n\n"
                   "data: {\"type\":\"response.completed\",\"response\":{\"model\":\"gpt-5-plan\"}}\n\n"};
  auto token = chatgpt_access_token(dir.path());
  ASSERT_TRUE(token.ok());
  Json body = Json::object();
  body["model"] = "gpt-5";
  body["stream"] = true;
  const ResponsesOutcome o = chatgpt_responses_call(token.value(), body);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.text, "SELECT 1");
  // The model comes from the completed event and not from the request, which asked for "gpt-5".
  EXPECT_EQ(o.model, "gpt-5-plan");
  const auto req = fake.server().requests().back();
  EXPECT_EQ(req.header("authorization"), "Bearer access-1");
  EXPECT_EQ(req.header("accept"), "text/event-stream");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, R"({"model":"gpt-5","stream":true})");

  fake.responses_reply = FakeResponse{
      429, {{"x-request-id", "req_9"}}, R"({"error":{"code":"rate_limited","param":"p","message":"slow down"}})"};
  const ResponsesOutcome limited = chatgpt_responses_call(token.value(), body);
  EXPECT_FALSE(limited.ok);
  // The message is put together from the status, the error code, the server's text and the request
  // id on a line of its own. `code` and `param` are also returned separately, so callers need not
  // parse it.
  EXPECT_EQ(limited.message, "ChatGPT plan request failed (429, rate_limited): slow down\n(request id req_9)");
  EXPECT_EQ(limited.code, "rate_limited");
  EXPECT_EQ(limited.param, "p");
  // Without a JSON error the raw body is used as the text and the code is left out. The request id
  // contains a byte outside ASCII, so its line is dropped as well.
  fake.responses_reply = FakeResponse{502, {{"x-request-id", "bad\x80id"}}, "Bad gateway"};
  EXPECT_EQ(chatgpt_responses_call(token.value(), body).message, "ChatGPT plan request failed (502): Bad gateway");
  // A token that would add header lines is never sent.
  const auto before = fake.server().requests().size();
  // The line break would end the Authorization header early. The call reports this like a
  // connection failure, and the unchanged request count below shows that it never left.
  EXPECT_EQ(chatgpt_responses_call("a\r\nX-Evil: 1", body).message.rfind("Could not reach 127.0.0.1: ", 0), 0u);
  EXPECT_EQ(fake.server().requests().size(), before);
}

TEST_F(ChatGptSignedIn, ModelsAreListedWithTheAccessToken) {
  // One entry uses "slug" and "display_name", the other a plain "id". The "models" list must be
  // ignored when "data" is present, which is why exactly two models are expected.
  fake.models_reply =
      FakeResponse{200, {}, R"({"data":[{"slug":"gpt-5","display_name":"GPT-5"},{"id":"o4"}],"models":[{"id":"x"}]})"};
  auto models = chatgpt_models(dir.path());
  ASSERT_TRUE(models.ok()) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(models->at(0).id, "gpt-5");
  EXPECT_EQ(models->at(0).label, "GPT-5");
  EXPECT_EQ(fake.server().requests().back().header("authorization"), "Bearer access-1");
  fake.models_reply = FakeResponse{401, {}, R"({"error":{"message":"no"}})"};
  // A 401 gives an empty list and not an error, and so does the valid JSON of an unexpected shape
  // below. Only the 500 with a body that is not JSON is reported as a failure.
  EXPECT_TRUE(chatgpt_models(dir.path())->empty());
  fake.models_reply = FakeResponse{200, {}, R"([{"id":"x"}])"};
  EXPECT_TRUE(chatgpt_models(dir.path())->empty());
  fake.models_reply = FakeResponse{500, {}, "<html>"};
  EXPECT_FALSE(chatgpt_models(dir.path()).ok());
}

TEST_F(ChatGptAccount, UnreachableServersAreNamedByHost) {
  ChatGptConfig c = test_config(fake);
  // Only the API address changes. The message must name the host alone, without the port or path
  // given here.
  c.api_base = "http://127.0.0.1:1/v1";
  set_chatgpt_config_for_tests(c);
  const ResponsesOutcome o = chatgpt_responses_call("t", Json::object());
  EXPECT_EQ(o.message.rfind("Could not reach 127.0.0.1: ", 0), 0u) << o.message;
  // The code is taken from a server's error reply. There was no reply here, so it stays empty.
  EXPECT_TRUE(o.code.empty());
}

// The whole flow through the page commands, on the real keyring: the sign-in address is read from the file
// the shell writes, tokens live only in the keyring, and sign-out revokes them.
TEST(ChatGptKeyring, SignInThroughTheCommandsKeepsTokensOnlyInTheKeyring) {
  TABULO_REQUIRE_ENV("keyring", {"TABULO_TEST_KEYRING"});
  FakeOpenAi fake;
  // This test does not use the fixture, so it installs the configuration and clears the tokens
  // itself. No in-memory store is put in place, which is what sends the tokens to the real
  // keyring.
  set_chatgpt_config_for_tests(test_config(fake));
  clear_chatgpt_tokens();
  TempDir dir;
  HeadlessShell shell;
  shell.set_opened_urls_file((dir / "opened-urls.txt").string());
  App app(shell);
  register_commands(app.dispatcher());
  auto state = std::make_shared<AppState>();
  state->config_dir = dir.path();
  app.manage(state);

  // The command does not finish before the browser has called back, so it is started with invoke,
  // which returns a future, and not with the call helper used further down.
  auto pending = test::invoke(app, "chatgpt_sign_in", Json::object());
  std::string url;
  // Polls for up to 200 × 25 ms = 5 s. Until the shell has written the file, opening or reading it
  // fails and leaves `url` empty, so the loop goes on.
  for (int i = 0; i < 200 && url.empty(); ++i) {
    std::this_thread::sleep_for(25ms);
    std::ifstream in(dir / "opened-urls.txt");
    std::getline(in, url);
  }
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(fake.act_as_browser(url), ok_reply(kSignedInPage));
  ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
  const test::Reply signed_in = pending.get();
  ASSERT_TRUE(signed_in.ok) << signed_in.json;
  EXPECT_EQ(signed_in.json, R"({"signedIn":true,"email":"ada@example.com","planUsage":true,"showWelcome":true})");

  auto secret = LibsecretBackend().read("dev.tabulo.app", "ai:chatgpt");
  ASSERT_TRUE(secret.ok() && secret.value().has_value());
  // Comparing the whole record fixes its fields and their order, and shows that the access token
  // is not saved even in the keyring.
  EXPECT_EQ(
      *secret.value(),
      R"({"refresh_token":")" + fake.current_refresh_token() +
          R"(","scopes":"openid profile email offline_access resource.invoke chatgpt.tokens.use.direct","subject":"user-42","email":"ada@example.com"})");
  // Looks through every entry directly in the config directory, including the file with the opened
  // address, and not just chatgpt.json.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string text = read_file(entry.path());
    EXPECT_EQ(text.find("refresh-"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("access-"), std::string::npos) << entry.path();
  }

  fake.models_reply = FakeResponse{200, {}, R"({"data":[{"slug":"gpt-5","display_name":"GPT-5"}]})"};
  EXPECT_EQ(test::call(app, "chatgpt_models").json, R"([{"id":"gpt-5","label":"GPT-5"}])");
  // Replies with null and records that the welcome was seen, so showWelcome turns false in the
  // status that follows.
  EXPECT_EQ(test::call(app, "chatgpt_welcomed").json, "null");
  EXPECT_EQ(test::call(app, "chatgpt_status").json,
            R"({"signedIn":true,"email":"ada@example.com","planUsage":true,"showWelcome":false})");
  // The command opens only addresses it knows. The refused one must not reach the shell, while the
  // usage page does.
  EXPECT_EQ(test::error_of(test::call(app, "open_help_url", Json{{"url", "https://example.com/"}})), "URL not allowed");
  EXPECT_EQ(test::call(app, "open_help_url", Json{{"url", kChatGptUsageUrl}}).json, "null");
  EXPECT_EQ(shell.opened_uris().back(), kChatGptUsageUrl);

  const std::string refresh = fake.current_refresh_token();
  EXPECT_EQ(test::call(app, "chatgpt_sign_out").json, "\"Signed out of ChatGPT\"");
  EXPECT_EQ(fake.revoked_tokens(), std::vector<std::string>{refresh});
  auto after = LibsecretBackend().read("dev.tabulo.app", "ai:chatgpt");
  // A missing secret is a successful read without a value, so this first rules out that the
  // keyring itself failed.
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after.value().has_value());
  EXPECT_EQ(test::call(app, "chatgpt_status").json,
            R"({"signedIn":false,"email":"ada@example.com","planUsage":false,"showWelcome":false})");
  // Background work may still use the configuration, so it has to finish before the default one is
  // put back.
  app.tasks().wait_idle();
  set_chatgpt_config_for_tests(ChatGptConfig{});

  // The command runner takes the same servers on its command line and writes the sign-in address to a file.
  TempDir home;
  const auto urls = home / "urls.txt";
  // run_runner returns only when the runner has finished, and the runner waits for the redirect,
  // so the browser must already be running on a thread of its own. It polls for up to 400 × 25 ms
  // = 10 s.
  std::thread browser([&] {
    std::string line;
    for (int i = 0; i < 400 && line.empty(); ++i) {
      std::this_thread::sleep_for(25ms);
      std::ifstream in(urls);
      std::getline(in, line);
    }
    EXPECT_EQ(fake.act_as_browser(line), ok_reply(kSignedInPage));
  });
  // Port 0 lets the system pick a free port for the receiver, so the test does not depend on a
  // fixed one being available.
  const auto run = test::run_runner({R"({"cmd":"chatgpt_sign_in"})"}, home.path(), {},
                                    {"--signin-origin", fake.origin(), "--openai-base", fake.api_base(),
                                     "--signin-port", "0", "--opened-urls", urls.string()});
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  browser.join();
  ASSERT_EQ(run.lines.size(), 1u) << run.stderr_text;
  // showWelcome is true again although the welcome was seen above, because that flag lives in the
  // config directory and this run has a new one.
  EXPECT_EQ(run.lines[0], R"({"ok":{"signedIn":true,"email":"ada@example.com","planUsage":true,"showWelcome":true}})");
  // A second run with the same home directory. It finds the client id in the file and the refresh
  // token in the keyring, so signing out works without anything kept in memory from the first run.
  const auto out = test::run_runner({R"({"cmd":"chatgpt_sign_out"})"}, home.path(), {},
                                    {"--signin-origin", fake.origin(), "--openai-base", fake.api_base()});
  EXPECT_EQ(out.lines, std::vector<std::string>{R"({"ok":"Signed out of ChatGPT"})"});
  EXPECT_FALSE(LibsecretBackend().read("dev.tabulo.app", "ai:chatgpt").value().has_value());
}

}  // namespace
}  // namespace tabulo
