// What the finished program runs once started and idle: no task of a feature nothing has used
// yet, such as the delayed configuration requests to gateway nodes, which get their thread with
// the first node that registers; and one listener I/O thread per CPU it may run on.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/http/server/server.hpp"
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

// The CPUs this test process may run on, in order.
std::vector<int> OwnCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

TEST(ProgramStart, TheListenerRunsOneIoThreadPerCpuOfItsAffinityMask) {
  const std::vector<int> own = OwnCpus();
  ASSERT_FALSE(own.empty());
  RedisServer redis;
  // One CPU, and as many as three (the machine's count when it has fewer): never the whole
  // machine's count, which a mask-blind sizing would give.
  for (std::size_t n : {std::size_t{1}, std::min<std::size_t>(3, own.size())}) {
    SCOPED_TRACE("cpus: " + std::to_string(n));
    const std::vector<int> cpus(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(n));
    StartedProgram server(ORV_PROGRAM, ORV_HOME_DIR, redis.port(), cpus);
    ASSERT_EQ(server.hello_status(), "HTTP/1.1 200 OK");
    const std::vector<std::string> names = server.ThreadNames();
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count(names.begin(), names.end(), platform::http::kIoThreadName)),
              n);
  }
}

}  // namespace
}  // namespace orv
