// The headless runner under a flood: tens of thousands of requests queued on one busy session are all answered,
// the process lives, and the other session and the profile commands go on meanwhile.

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "profiles/connection_config.h"
#include "support/db_env.h"
#include "support/runner.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

using test::RunnerProcess;

std::string request(const std::string& cmd, Json args) {
  return to_compact(Json{{"cmd", cmd}, {"args", std::move(args)}});
}

std::string execute(const std::string& session_id, const std::string& sql) {
  return request("execute", Json{{"sessionId", session_id}, {"sql", sql}});
}

TEST(RunnerFlood, EveryRequestOnABusySessionIsAnsweredWhileOtherWorkGoesOn) {
  TABULO_REQUIRE_PG();
  test::TempDir home;
  RunnerProcess runner(home.path());
  auto connect = [&] {
    runner.send(request(
        "connect", Json{{"config", connection_config_json(test::pg_profile())}, {"password", *test::pg_password()}}));
    const auto reply = runner.next();
    if (!reply) throw std::runtime_error("no reply to connect");
    const Json parsed = Json::parse(*reply);
    if (!parsed.contains("ok")) throw std::runtime_error("connect: " + *reply);
    return parsed["ok"]["id"].get<std::string>();
  };
  const std::string busy = connect();
  const std::string other = connect();

  // `other` holds a lock that `busy` waits for: `busy` stays busy until `other` runs one more statement. The key
  // stays above the range the read-only corpus watches.
  const std::string key = std::to_string(::getpid() % 100000 + 7700000);
  runner.send(execute(other, "SELECT pg_advisory_lock(" + key + ")"));
  ASSERT_EQ(runner.next().value_or("").rfind(R"({"ok":)", 0), 0u);

  constexpr int kFlood = 40000;
  runner.send(execute(busy, "SELECT pg_advisory_lock(" + key + ") AS waited"));
  for (int i = 0; i < kFlood; ++i) runner.send(execute(busy, "SELECT " + std::to_string(i) + " AS n"));
  runner.send(request("list_connections", Json::object()));
  runner.send(execute(other, "SELECT pg_advisory_unlock(" + key + ") AS released"));

  // Replies come in request order. The busy session's first statement can end only once the other session's
  // unlock, sent after the whole flood, has run: its reply coming at all shows that the other session was
  // served while the flood waited.
  const auto waited = runner.next();
  if (!waited) FAIL() << "no reply from the busy session; the runner ended with " << runner.finish();
  EXPECT_EQ(waited->rfind(R"({"ok":[{"columns":[{"name":"waited")", 0), 0u) << *waited;
  int answered = 0;
  for (int i = 0; i < kFlood; ++i) {
    const auto line = runner.next();
    ASSERT_TRUE(line.has_value()) << "no reply to flood request " << i;
    const Json reply = Json::parse(*line);
    ASSERT_TRUE(reply.contains("ok")) << *line;
    EXPECT_EQ(reply["ok"][0]["rows"][0][0], std::to_string(i));
    ++answered;
  }
  EXPECT_EQ(answered, kFlood);
  EXPECT_EQ(runner.next().value_or(""), R"({"ok":[]})");
  const auto released = runner.next();
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(Json::parse(*released)["ok"][0]["rows"][0][0], "t") << *released;
  EXPECT_EQ(runner.finish(), 0);
}

}  // namespace
}  // namespace tabulo
