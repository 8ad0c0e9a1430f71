// The one runner of child processes, which both the client tools and Anthropic's tool go through.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "util/child_process.h"

namespace tabulo {
namespace {

ChildCommand shell(const std::string& script) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  return c;
}

// With a time limit or without one, nothing of ours reaches the program but its three standard descriptors,
// and its output, error stream and exit code come back.
TEST(ChildProcess, OnlyTheStandardDescriptorsReachTheProgram) {
  // No O_CLOEXEC: a plain fork and exec would pass it on. Numbered apart from what the program opens itself.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 3);
  const int leaked = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaked, 100);
  for (const bool limited : {false, true}) {
    ChildOptions options;
    if (limited) options.time_limit = std::chrono::seconds(20);
    auto ran = run_child(shell("ls /proc/self/fd >&2; printf out; exit 3"), options);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_FALSE(ran->timed_out);
    EXPECT_EQ(ran->exit_code(), 3);
    EXPECT_EQ(ran->out, "out");
    // ls lists what it inherited plus the descriptor it reads the folder with.
    std::istringstream listed(ran->err);
    int above_standard = 0;
    for (std::string fd; std::getline(listed, fd);) above_standard += std::stoi(fd) > 2 ? 1 : 0;
    EXPECT_LE(above_standard, 1) << ran->err;
    EXPECT_EQ(ran->err.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << ran->err;
  }
  ::close(leaked);
}

// A program that ends while something it started still holds its pipes is done when it ends.
TEST(ChildProcess, AProgramIsDoneWhenItEndsEvenIfItsChildHoldsThePipes) {
  const auto started = std::chrono::steady_clock::now();
  auto ran = run_child(shell("/bin/sleep 5 & echo left"));
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran->exit_code(), 0);
  EXPECT_EQ(ran->out, "left\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(ChildProcess, SignalsTimeLimitsAndStartFailures) {
  auto killed = run_child(shell("kill -9 $$"));
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed->exit_code(), -1);

  ChildOptions limited;
  limited.time_limit = std::chrono::milliseconds(200);
  auto slow = run_child(shell("echo begun; exec /bin/sleep 30"), limited);
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->out, "begun\n");

  ChildCommand missing;
  missing.program = "/nonexistent/tool";
  EXPECT_EQ(run_child(missing).error(), "No such file or directory");
  ChildOptions coded;
  coded.error_text = os_error_with_code;
  EXPECT_EQ(run_child(missing, coded).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tabulo
