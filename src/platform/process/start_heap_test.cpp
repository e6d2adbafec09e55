#include "platform/process/start_heap.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::platform::process {
namespace {

// Also false in sanitizer builds, whose allocator the start heap leaves alone.
bool KernelGivesHugePagesOnAdvice() {
  if (!kLibraryAllocator) return false;
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return text.find("[always]") != std::string::npos || text.find("[madvise]") != std::string::npos;
}

long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Page faults of `allocate` run on a thread of its own: the thread's first allocation gives
// it a heap arena apart from the main heap.
template <class Allocate>
long FaultsOnAThreadOfItsOwn(Allocate allocate) {
  long faults = -1;
  std::thread([&] {
    rusage start{}, end{};
    getrusage(RUSAGE_THREAD, &start);
    allocate();
    getrusage(RUSAGE_THREAD, &end);
    faults = end.ru_minflt - start.ru_minflt;
  }).join();
  return faults;
}

// 4 MB in small blocks after the reservation: they start in the marked part and cost a fault
// per huge page, not one per 4 kB page (1,024 of them).
TEST(StartHeap, SmallBlocksAllocatedAfterTheReservationLandInHugePages) {
  if (!KernelGivesHugePagesOnAdvice()) GTEST_SKIP() << "no huge pages on advice here (kernel setting or sanitizer)";
  constexpr std::size_t kBlock = 500;
  constexpr std::size_t kCount = (std::size_t{4} << 20) / kBlock;
  // Made and touched before the reservation: its pages are not counted below.
  std::vector<std::unique_ptr<char[]>> blocks(kCount);

  const StartHeap heap = ReserveStartHeap();
  ASSERT_TRUE(heap.huge_pages);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(heap.begin) % kHugePageBytes, 0u);
  ASSERT_GE(static_cast<std::size_t>(heap.end - heap.begin), kStartHeapBytes - kHugePageBytes);

  const long before = PageFaults();
  for (auto& block : blocks) {
    block.reset(new char[kBlock]);
    block[0] = 1;
    block[kBlock - 1] = 1;
  }
  const long faults = PageFaults() - before;
  EndStartHeap();

  char* first = blocks.front().get();
  EXPECT_GE(first, heap.begin);
  EXPECT_LT(first, heap.begin + kHugePageBytes);  // the gap below the boundary is taken
  EXPECT_LT(blocks.back().get(), heap.end);
  EXPECT_LE(faults, 8) << "4 MB of small blocks took " << faults << " page faults";
}

// A thread's arena: 1.5 MB in small blocks cost a fault per 4 kB page without the advice
// (about 400), a handful with it.
TEST(StartHeap, AThreadsOwnArenaGetsHugePagesOnRequest) {
  if (!KernelGivesHugePagesOnAdvice()) GTEST_SKIP() << "no huge pages on advice here (kernel setting or sanitizer)";
  (void)ReserveStartHeap();  // arenas made from now on span more than 2 MB
  constexpr std::size_t kBlock = 300;
  constexpr std::size_t kCount = (std::size_t{3} << 19) / kBlock;
  const auto allocate = [](bool advised) {
    bool used = false;
    const long faults = FaultsOnAThreadOfItsOwn([&] {
      std::vector<std::unique_ptr<char[]>> blocks(kCount);
      if (advised) used = UseHugePagesForThreadHeap();
      for (auto& block : blocks) {
        block.reset(new char[kBlock]);
        block[0] = 1;
        block[kBlock - 1] = 1;
      }
    });
    return std::pair{used, faults};
  };
  const auto [plain_used, plain] = allocate(false);
  const auto [advised_used, advised] = allocate(true);
  EndStartHeap();
  EXPECT_FALSE(plain_used);
  EXPECT_TRUE(advised_used);
  EXPECT_GT(plain, 300);
  EXPECT_LE(advised, 20) << "against " << plain << " without the advice";
}

// On the main heap there is no arena of its own to advise.
TEST(StartHeap, TheMainThreadHasNoArenaOfItsOwnToAdvise) {
  EXPECT_FALSE(UseHugePagesForThreadHeap());
}

}  // namespace
}  // namespace orv::platform::process
