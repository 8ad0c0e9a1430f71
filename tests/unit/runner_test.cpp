#include <gtest/gtest.h>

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
  ASSERT_EQ(result.lines.size(), 4u) << result.stderr_text;
  EXPECT_EQ(result.lines[0], R"({"err":"Command Execute not found"})");
  EXPECT_EQ(result.lines[1].rfind(R"({"err":"invalid request)", 0), 0u) << result.lines[1];
  EXPECT_EQ(result.lines[3], R"({"err":"Command nope not found"})");
  // The configuration folder is prepared at start-up.
  EXPECT_TRUE(std::filesystem::is_directory(home / "dev.tabulo.app"));
}

}  // namespace
}  // namespace tabulo
