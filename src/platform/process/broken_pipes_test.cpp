#include "platform/process/broken_pipes.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform::process {
namespace {

// Writes to a pipe whose reading end is closed, in a child so that a SIGPIPE ends only the
// child: its exit status says what the write did (0: failed with EPIPE).
int WriteToClosedPipe(bool ignore) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignore) IgnoreBrokenPipes();
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(2);
    ::close(ends[0]);
    const ssize_t n = ::write(ends[1], "x", 1);
    ::_exit(n < 0 && errno == EPIPE ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(IgnoreBrokenPipes, AWriteToAGonePeerFailsInsteadOfEndingTheProcess) {
  const int without = WriteToClosedPipe(false);
  EXPECT_TRUE(WIFSIGNALED(without) && WTERMSIG(without) == SIGPIPE);
  const int with = WriteToClosedPipe(true);
  ASSERT_TRUE(WIFEXITED(with));
  EXPECT_EQ(WEXITSTATUS(with), 0);
}

}  // namespace
}  // namespace orv::platform::process
