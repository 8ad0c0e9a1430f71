#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "support/runner.h"
#include "support/temp_dir.h"

namespace tabulo {
namespace {

TEST(Runner, AnswersEveryRequestInOrder) {
  test::TempDir home;
  auto result = test::run_runner(
      {
          R"({"cmd":"Execute","args":{}})",
          "not json",
          R"({"cmd":"execute","args":{"sessionId":"x","sql":"select 1"}})",
          "",
          R"({"cmd":"nope"})",
      },
      home.path());
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  ASSERT_EQ(result.lines.size(), 5u) << result.stderr_text;
  EXPECT_EQ(result.lines[0], R"({"err":"Command Execute not found"})");
  EXPECT_EQ(result.lines[1].rfind(R"({"err":"invalid request)", 0), 0u) << result.lines[1];
  // An empty line is answered too, so a client waiting for one reply per line never hangs.
  EXPECT_EQ(result.lines[3], R"({"err":"invalid request: the line is empty"})");
  EXPECT_EQ(result.lines[4], R"({"err":"Command nope not found"})");
  // The configuration folder is prepared at start-up.
  EXPECT_TRUE(std::filesystem::is_directory(home / "dev.tabulo.app"));
}

// Arguments nested far deeper than any request needs are refused with a clear error before they are copied,
// wherever the nesting is, and the runner goes on answering.
TEST(Runner, RefusesDeeplyNestedRequests) {
  test::TempDir home;
  const std::string deep_open(50000, '[');
  const std::string deep_close(50000, ']');
  auto result = test::run_runner(
      {
          R"({"cmd":"execute","args":)" + deep_open + deep_close + "}",
          R"({"cmd":"execute","args":{"sessionId":"x","sql":"select 1","extra":)" + deep_open + deep_close + "}}",
          R"({"cmd":"execute","args":{"sessionId":"x","sql":")" + std::string(300, '[') + R"("}})",
          R"({"cmd":"nope"})",
      },
      home.path());
  EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
  ASSERT_EQ(result.lines.size(), 4u) << result.stderr_text;
  const std::string refusal =
      R"x({"err":"invalid request: JSON nested too deeply (more than 200 levels of arrays and objects)"})x";
  EXPECT_EQ(result.lines[0], refusal);
  EXPECT_EQ(result.lines[1], refusal);
  // Brackets inside a string are text, not nesting.
  EXPECT_EQ(result.lines[2], R"({"err":"connection is closed"})");
  EXPECT_EQ(result.lines[3], R"({"err":"Command nope not found"})");
}

// Two processes saving into one configuration folder at the same time lose none of each other's profiles.
TEST(Runner, ProfileSavesFromTwoProcessesAreAllKept) {
  test::TempDir home;
  constexpr int kEach = 40;
  auto requests = [](const std::string& tag) {
    std::vector<std::string> lines;
    for (int i = 0; i < kEach; ++i) {
      lines.push_back(R"({"cmd":"save_connection","args":{"config":{"id":"","name":")" + tag + std::to_string(i) +
                      R"(","driver":"postgres","host":"db","port":5432,"user":"u","passwordMode":"ask"}}})");
    }
    return lines;
  };
  test::RunnerResult a;
  test::RunnerResult b;
  std::thread first([&] { a = test::run_runner(requests("a"), home.path()); });
  std::thread second([&] { b = test::run_runner(requests("b"), home.path()); });
  first.join();
  second.join();
  for (const auto* r : {&a, &b}) {
    ASSERT_EQ(r->lines.size(), static_cast<std::size_t>(kEach)) << r->stderr_text;
    for (const auto& line : r->lines) EXPECT_EQ(line.rfind(R"({"ok":)", 0), 0u) << line;
  }
  auto listed = test::run_runner({R"({"cmd":"list_connections","args":{}})"}, home.path());
  ASSERT_EQ(listed.lines.size(), 1u) << listed.stderr_text;
  const Json list = Json::parse(listed.lines[0]).at("ok");
  EXPECT_EQ(list.size(), static_cast<std::size_t>(2 * kEach));
}

}  // namespace
}  // namespace tabulo
