#include "platform/process/thread_priority.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace orv::platform::process {
namespace {

int NiceOf(pid_t thread) { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

// Only the calling thread yields: the rest of the process keeps its priority.
TEST(ThreadPriority, LowersTheCallingThreadOnly) {
  const int before = NiceOf(gettid());
  int lowered = 0;
  int beside = 0;
  std::thread worker([&] {
    ASSERT_TRUE(LowerThisThreadsPriority(5));
    lowered = NiceOf(gettid());
    beside = NiceOf(getpid());
  });
  worker.join();
  EXPECT_EQ(lowered, std::min(19, before + 5));
  EXPECT_EQ(beside, before);
  EXPECT_EQ(NiceOf(gettid()), before);
}

}  // namespace
}  // namespace orv::platform::process
