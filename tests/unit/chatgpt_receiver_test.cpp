// The sign-in redirect receiver, driven over real loopback sockets.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "chatgpt/receiver.h"
#include "support/fake_http_server.h"

namespace tabulo {
namespace {

using namespace std::chrono_literals;
using test::port_refuses;
using test::raw_exchange;

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Holds a receiver running on its own thread. After start returns, listener is an emptied shell
// and port is the way to reach the receiver. The future comes from std::async, so destroying it
// waits for the task: a test that leaves the wait unfinished is held until the deadline.
struct Running {
  LoopbackListener listener;
  int port = 0;
  std::future<CallbackOutcome> outcome;
};

// Port 0 lets the system pick a free port, so receivers can run side by side. The port is noted
// before the listener moves to the worker thread.
Running start(const std::string& state, std::chrono::milliseconds overall = 20s,
              std::chrono::milliseconds read_wait = 5s) {
  auto bound = LoopbackListener::bind(0);
  EXPECT_TRUE(bound.ok());
  Running r;
  r.listener = std::move(bound).value();
  r.port = r.listener.port();
  auto* listener = new LoopbackListener(std::move(r.listener));
  r.outcome = std::async(std::launch::async, [listener, state, overall, read_wait] {
    // The worker owns the listener, which is destroyed before the future becomes ready. That is
    // why a test may check that the port refuses connections straight after outcome.get().
    std::unique_ptr<LoopbackListener> owned(listener);
    return wait_for_oauth_callback(*owned, state, std::chrono::steady_clock::now() + overall, read_wait);
  });
  return r;
}

// The sizes pin the fixed pages byte for byte, and Content-Length is counted from the body: "ab"
// gives 2.
TEST(ChatGptReceiver, PagesAndRepliesAreExact) {
  EXPECT_EQ(kSignedInPage.size(), 188u);
  EXPECT_EQ(kNotCompletedPage.size(), 177u);
  EXPECT_EQ(kBadRequestReply.size(), 66u);
  EXPECT_EQ(
      ok_reply("ab"),
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
}

// An incomplete or invalid escape stays as it is: in "%%41" the first percent sign is kept and
// "%41" becomes 'A'. The byte FF is not valid UTF-8 and turns into the replacement character.
TEST(ChatGptReceiver, DecodingTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b", "a b"}, {"%2B", "+"},   {"%41", "A"},   {"%4a", "J"},    {"%4A", "J"},
      {"%4", "%4"},   {"%zz", "%zz"}, {"%%41", "%A"}, {"%C3%A9", "é"}, {"%FF", "\xEF\xBF\xBD"},
      {"", ""},       {"a%2", "a%2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_query_component(in), out) << in;
  // Empty pieces between '&' signs are dropped, and a piece is split at its first '=' only. A name
  // without '=' gets an empty value, and the last of several equal names wins.
  EXPECT_EQ(parse_query_pairs("a=1&&b=2&"), (QueryParams{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(parse_query_pairs("k=a=b"), (QueryParams{{"k", "a=b"}}));
  EXPECT_EQ(parse_query_pairs("=v&state"), (QueryParams{{"", "v"}, {"state", ""}}));
  EXPECT_EQ(parse_query_pairs("state=T&state=S").at("state"), "S");
}

TEST(ChatGptReceiver, StrayRequestsGetA400AndTheRealCallbackEndsTheWait) {
  Running r = start("S");
  // The path is compared as sent, without decoding and with case, so "%2F" and "/Auth" do not
  // match. With state=S&state=T the last value counts, so that request is refused as well.
  const std::vector<std::string> refused = {
      get("/favicon.ico"),
      get("/auth/callback"),
      get("/auth/callback?state=other&code=x"),
      get("/auth/callback/?state=S&code=x"),
      get("/Auth/callback?state=S&code=x"),
      get("/auth%2Fcallback?state=S&code=x"),
      get("/auth/callback?state=S&state=T&code=x"),
      get("/auth/callback?state&code=x"),
      "",  // a peer that closes without sending
      "GET\r\n\r\n",
  };
  for (const auto& req : refused) {
    if (req.empty()) {
      EXPECT_FALSE(port_refuses(r.port));
      continue;
    }
    EXPECT_EQ(raw_exchange(r.port, req), kBadRequestReply) << req;
  }
  // Polls without blocking: "timeout" means the receiver is still waiting after all the refused
  // requests.
  EXPECT_EQ(r.outcome.wait_for(0ms), std::future_status::timeout);
  // Here the last state is the right one, so the request is accepted, and POST serves as well as
  // GET. "a%2Bb" must arrive as "a+b", not with a space.
  const std::string reply = raw_exchange(r.port, "POST /auth/callback?code=a%2Bb&state=T&state=S HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply, ok_reply(kSignedInPage));
  auto outcome = r.outcome.get();
  ASSERT_TRUE(std::holds_alternative<QueryParams>(outcome));
  EXPECT_EQ(std::get<QueryParams>(outcome), (QueryParams{{"code", "a+b"}, {"state", "S"}}));
  EXPECT_TRUE(port_refuses(r.port));
}

// With the right state the wait ends even without a usable code, and an error outweighs a code
// sent beside it. The outcome is still QueryParams, so the caller has to look for the error
// itself.
TEST(ChatGptReceiver, ErrorOrMissingCodeGetsTheNotCompletedPage) {
  for (const char* query : {"error=access_denied&state=S", "code=x&error=e&state=S", "state=S"}) {
    Running r = start("S");
    EXPECT_EQ(raw_exchange(r.port, get(std::string("/auth/callback?") + query)), ok_reply(kNotCompletedPage)) << query;
    EXPECT_TRUE(std::holds_alternative<QueryParams>(r.outcome.get()));
  }
}

TEST(ChatGptReceiver, ASilentConnectionDelaysButDoesNotBlockTheCallback) {
  Running r = start("S", 20s, 300ms);
  std::promise<void> connected;
  std::thread silent([&] {
    // Connects and says nothing: the receiver drops it after its read limit, without a reply.
    const std::string reply = raw_exchange(r.port, "", 2000);
    EXPECT_EQ(reply, "");
  });
  // Gives the silent connection time to arrive first; otherwise the callback might be served
  // before it and the delay would go untested.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(raw_exchange(r.port, get("/auth/callback?code=c&state=S")), ok_reply(kSignedInPage));
  // Must be joined before it goes out of scope, or the std::thread destructor ends the program.
  silent.join();
  EXPECT_TRUE(std::holds_alternative<QueryParams>(r.outcome.get()));
}

TEST(ChatGptReceiver, OnlyTheFirstReadCounts) {
  Running r = start("S");
  // The state arrives in a later read than the path: only the first read is looked at.
  std::string long_target = "/auth/callback?pad=" + std::string(8200, 'p') + "&state=S&code=c";
  EXPECT_EQ(raw_exchange(r.port, get(long_target)), kBadRequestReply);
  EXPECT_EQ(raw_exchange(r.port, get("/auth/callback?state=S&code=c")), ok_reply(kSignedInPage));
  EXPECT_TRUE(std::holds_alternative<QueryParams>(r.outcome.get()));
}

TEST(ChatGptReceiver, TheDeadlineEndsTheWaitAndClosesThePort) {
  Running r = start("S", 300ms);
  EXPECT_TRUE(std::holds_alternative<CallbackTimedOut>(r.outcome.get()));
  EXPECT_TRUE(port_refuses(r.port));
}

TEST(ChatGptReceiver, AbandoningEndsTheWaitsInProgressOnly) {
  Running a = start("S");
  Running b = start("S");
  // Lets both workers reach their wait. Only waits in progress are abandoned, so one starting
  // after the call would run on to its 20-second deadline.
  std::this_thread::sleep_for(50ms);
  abandon_oauth_waits();
  EXPECT_TRUE(std::holds_alternative<CallbackAbandoned>(a.outcome.get()));
  EXPECT_TRUE(std::holds_alternative<CallbackAbandoned>(b.outcome.get()));
  EXPECT_TRUE(port_refuses(a.port));
  // A wait begun after the call is untouched and still finishes with a normal callback, so
  // abandoning leaves no lasting mark.
  Running later = start("S");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(later.outcome.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(raw_exchange(later.port, get("/auth/callback?state=S&code=c")), ok_reply(kSignedInPage));
  EXPECT_TRUE(std::holds_alternative<QueryParams>(later.outcome.get()));
}

TEST(ChatGptReceiver, APreferredPortInUseFallsBackToAnother) {
  auto first = LoopbackListener::bind(0);
  ASSERT_TRUE(first.ok());
  // The first listener is still open, so its port is taken; bind then succeeds on another port
  // instead of failing, and callers must ask port() for the real one.
  auto second = LoopbackListener::bind(first->port());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->port(), first->port());
}

TEST(ChatGptReceiver, ThePreferredPortCanBeBoundAgainRightAfterASignIn) {
  Running r = start("S");
  EXPECT_EQ(raw_exchange(r.port, get("/auth/callback?state=S&code=c")), ok_reply(kSignedInPage));
  // Waits until the worker has finished and closed its listener; binding sooner could find the
  // port still in use and fall back to another.
  r.outcome.get();
  // The receiver closed the connection first, so its side waits in TIME_WAIT on the port.
  auto again = LoopbackListener::bind(r.port);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->port(), r.port);
}

}  // namespace
}  // namespace tabulo
