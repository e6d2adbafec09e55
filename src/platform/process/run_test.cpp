/*
 * Runs real commands through RunCommand and checks what comes back: exit status and merged output
 * where the command ran, an error kind where it did not start or outlived its limit. The tests
 * share no state; each relies on the system's own sh, cat and pwd.
 */
#include "platform/process/run.hpp"

#include <gtest/gtest.h>

namespace orv::platform::process {
namespace {

using namespace std::chrono_literals;

TEST(Run, CollectsOutputAndExitStatus) {
  auto ran = RunCommand("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->exit_status, 3);
  EXPECT_EQ(ran->output, "out\nerr\n");

  auto read_stdin = RunCommand("cat", {});
  ASSERT_TRUE(read_stdin);
  EXPECT_EQ(read_stdin->exit_status, 0);  // standard input is empty
  EXPECT_EQ(read_stdin->output, "");
}

TEST(Run, MissingCommand) {
  auto ran = RunCommand("orv-no-such-command", {"x"});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Is(ErrorKind::kNotFound));
}

TEST(Run, KillsTheWholeGroupAtTheTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  // The child keeps the pipe open too: only killing the group ends the wait.
  auto ran = RunCommand("sh", {"-c", "sleep 30 & sleep 30"}, {.time_limit = 200ms});
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().Is(ErrorKind::kTimeout));
  // Far below the 30 s of either sleep, so passing means the call waited for neither of them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Run, RunsInTheFolderAsked) {
  auto ran = RunCommand("pwd", {}, {.working_dir = "/proc"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->output, "/proc\n");
  auto missing = RunCommand("pwd", {}, {.working_dir = "/orv-no-such-folder"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kUnavailable)) << missing.error().message;
}

TEST(Run, OutputIsBounded) {
  // Of the 100,000 bytes written, 10 are kept; the surplus does not make the call fail.
  auto ran = RunCommand("sh", {"-c", "yes | head -c 100000"}, {.max_output = 10});
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->output.size(), 10u);
}

}  // namespace
}  // namespace orv::platform::process
