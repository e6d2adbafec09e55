/*
 * Checks the file helpers against real files in a temporary directory and against a pipe. The
 * cases cover content that needs several reads, the exact wording of errors, the mode of new and
 * existing files, and a write whose reader has gone.
 */
#include "platform/files/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <csignal>

#include "tests/support/redis_server.hpp"

namespace orv::platform::files {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask removes the file type bits and leaves the permissions.
  return st.st_mode & 0777;
}

TEST(Files, WrittenBytesReadBackWhole) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/f";
  std::string text(200000, 'x');  // more than one read
  // A zero byte in the middle shows that lengths, not terminators, decide where the content ends.
  text[123456] = '\0';
  ASSERT_TRUE(WriteWholeFile(path, text));
  auto back = ReadWholeFile(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, text);
  ASSERT_TRUE(WriteWholeFile(path, "short"));  // truncates
  EXPECT_EQ(*ReadWholeFile(path), "short");
}

TEST(Files, ErrorsNameTheStepThePathAndTheReason) {
  test_support::TempDir dir;
  std::string missing = dir.path() + "/none";
  EXPECT_EQ(ReadWholeFile(missing).error().message,
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(ReadWholeFile(missing, Reason::kAsSystem).error().message,
            "open " + missing + ": No such file or directory");
  // A directory can be opened for reading, so the error comes from the read step.
  EXPECT_EQ(ReadWholeFile(dir.path()).error().message, "read " + dir.path() + ": is a directory");
  std::string nested = dir.path() + "/no/such";
  EXPECT_EQ(WriteWholeFile(nested, "x").error().message,
            "open " + nested + ": no such file or directory");
}

TEST(Files, AnExistingFileKeepsItsModeUnlessAskedToReplaceIt) {
  test_support::TempDir dir;
  std::string path = dir.path() + "/conf";
  ASSERT_TRUE(WriteWholeFile(path, "a", {.mode = 0600}));
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_TRUE(WriteWholeFile(path, "b", {.mode = 0644}));
  // The mode 0644 is ignored because the file already exists and kKeep is the default.
  EXPECT_EQ(ModeOf(path), 0600u);
  // Widens the mode first, so that kReplace has something to change.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(WriteWholeFile(path, "c", {.mode = 0600, .existing = ExistingMode::kReplace}));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(*ReadWholeFile(path), "c");
}

TEST(Files, WriteAllReportsAClosedReader) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_TRUE(WriteAll(pipe_ends[1], "hello"));
  char got[5];
  ASSERT_EQ(::read(pipe_ends[0], got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  ::close(pipe_ends[0]);
  // By default SIGPIPE would end the test process before write could return EPIPE. The setting
  // stays in force for the rest of the process.
  signal(SIGPIPE, SIG_IGN);
  auto broken = WriteAll(pipe_ends[1], "more");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "broken pipe");
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace orv::platform::files
