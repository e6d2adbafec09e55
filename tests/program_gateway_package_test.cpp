// The gateway library's package state in the finished program: made at every start, its
// temporary folder there while the server runs and gone after an orderly stop (SIGTERM or
// SIGINT).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/redis_server.hpp"
#include "tests/support/started_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace orv {
namespace {

using test_support::RedisServer;
using test_support::StartedProgram;
using test_support::TempDir;

// The package's folders in `dir`.
std::vector<std::filesystem::path> PackageFolders(const std::string& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("orv-middleware-path")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(ProgramStart, TheGatewayPackageFolderLivesUntilAnOrderlyStop) {
  RedisServer redis;
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    TempDir tmp;
    StartedProgram server(ORV_PROGRAM, ORV_HOME_DIR, redis.port(), {}, {{"TMPDIR", tmp.path()}});
    ASSERT_EQ(server.hello_status(), "HTTP/1.1 200 OK");
    const auto folders = PackageFolders(tmp.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(folders[0]));

    EXPECT_EQ(server.Stop(signo), 0);
    EXPECT_TRUE(PackageFolders(tmp.path()).empty());
  }
}

}  // namespace
}  // namespace orv
