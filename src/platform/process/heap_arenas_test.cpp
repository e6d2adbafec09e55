#include "platform/process/heap_arenas.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace orv::platform::process {
namespace {

// The flag glibc sets in the size field of a chunk from an arena apart from the main heap.
constexpr std::size_t kNonMainArenaFlag = 0x4;
constexpr std::uintptr_t kArenaSpanBytes = std::uintptr_t{64} << 20;

// The arena a thread's block comes from: 0 for the main heap, else its 64 MB span.
std::uintptr_t ArenaOf(void* block) {
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t size_field = *reinterpret_cast<const std::size_t*>(at - sizeof(std::size_t));
  return (size_field & kNonMainArenaFlag) != 0 ? (at & ~(kArenaSpanBytes - 1)) : 0;
}

// Pinned to one CPU, six threads allocating at once all share the main heap; without the
// bound glibc gives each its own arena (up to eight per core).
TEST(HeapArenas, AProcessOnOneCpuKeepsOneArena) {
  if (!kLibraryAllocator) GTEST_SKIP() << "a sanitizer's allocator has no arenas to bound";
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(BoundHeapArenas(), 1u);

  std::vector<std::uintptr_t> arenas(6);
  std::vector<std::jthread> threads;
  for (auto& arena : arenas) {
    threads.emplace_back([&arena] {
      void* block = std::malloc(100);
      arena = ArenaOf(block);
      std::free(block);
    });
  }
  threads.clear();
  sched_setaffinity(0, sizeof allowed, &allowed);
  EXPECT_EQ(std::set(arenas.begin(), arenas.end()), std::set<std::uintptr_t>{0});
}

}  // namespace
}  // namespace orv::platform::process
