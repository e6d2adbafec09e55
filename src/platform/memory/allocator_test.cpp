#include "platform/memory/allocator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

namespace orv::platform::memory {
namespace {

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// 128 MB in small blocks, all freed but the last one, which holds the heap's top in place:
// without a trim the freed pages stay resident.
TEST(Allocator, FreedSmallBlocksGoBackToTheSystem) {
  TuneAllocator();
  constexpr std::size_t kBlock = 1000;
  constexpr std::size_t kCount = (std::size_t{128} << 20) / kBlock;
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    blocks.emplace_back(new char[kBlock]);
    blocks.back()[0] = 1;  // touched: resident
    blocks.back()[kBlock - 1] = 1;
  }
  auto last = std::move(blocks.back());
  blocks.pop_back();
  blocks.clear();
  blocks.shrink_to_fit();
  const std::size_t before = ResidentBytes();
  ReturnFreedMemory();
  const std::size_t after = ResidentBytes();
  EXPECT_LT(after + (std::size_t{64} << 20), before) << before << " -> " << after;
  EXPECT_EQ(last[0], 1);
}

}  // namespace
}  // namespace orv::platform::memory
