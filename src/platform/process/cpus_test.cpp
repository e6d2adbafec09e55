#include "platform/process/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace orv::platform::process {
namespace {

// The mask is the calling thread's: a thread narrowed to one CPU counts one, whatever the
// machine has.
TEST(UsableCpus, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(UsableCpus(), static_cast<std::size_t>(CPU_COUNT(&allowed)));

  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  std::size_t narrowed = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed = UsableCpus();
  });
  pinned.join();
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace orv::platform::process
