/*
 * Checks Remaining() from inside threads created with stacks of 512 KiB and 4 MiB: the result must
 * be below the stack size, yet within 64 KiB of it.
 */
#include "platform/stack/stack_room.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace orv::platform::stack {
namespace {

struct Probe {
  std::size_t remaining = 0;
};

void* Measure(void* arg) {
  static_cast<Probe*>(arg)->remaining = Remaining();
  return nullptr;
}

TEST(StackRoom, TellsWhatIsLeftOfTheThreadsOwnStack) {
  for (std::size_t size : {std::size_t{512} << 10, std::size_t{4} << 20}) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    Probe probe;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &Measure, &probe), 0);
    // Joined before the checks, because the thread writes into probe.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_LT(probe.remaining, size) << size;
    EXPECT_GT(probe.remaining, size - (64u << 10)) << size;
  }
}

}  // namespace
}  // namespace orv::platform::stack
