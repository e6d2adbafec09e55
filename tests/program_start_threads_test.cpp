// What the finished program runs once started and idle: no task of a feature nothing has used
// yet, such as the delayed configuration requests to gateway nodes, which get their thread with
// the first node that registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/redis_server.hpp"
#include "tests/support/started_program.hpp"

namespace orv {
namespace {

using test_support::RedisServer;
using test_support::StartedProgram;

TEST(ProgramStart, AnIdleServerRunsNoThreadForNodeConfigurationRequests) {
  RedisServer redis;
  StartedProgram server(ORV_PROGRAM, ORV_HOME_DIR, redis.port());
  ASSERT_EQ(server.hello_status(), "HTTP/1.1 200 OK");
  const std::vector<std::string> names = server.ThreadNames();
  ASSERT_FALSE(names.empty());  // the program's threads were read
  EXPECT_EQ(std::count(names.begin(), names.end(), "config-requests"), 0);
}

}  // namespace
}  // namespace orv
