#include "gatewaylib/jsvm/engine/script_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace orv::gatewaylib::jsvm {
namespace {

std::unique_ptr<ScriptArena> Arena(std::size_t capacity) {
  auto arena = ScriptArena::Reserve(capacity);
  EXPECT_TRUE(arena.has_value());
  return std::move(*arena);
}

bool Holds(const void* block, std::size_t size, unsigned char fill) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != fill) return false;
  }
  return true;
}

TEST(ScriptArenaTest, BlocksKeepTheirBytesGrowInPlaceOrMovedAndAreReused) {
  const std::size_t sizes[] = {1, 15, 16, 17, 100, 496, 497, 512, 513, 1000, 4096, 70000,
                               1 << 20};
  auto arena = Arena(64 << 20);
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    void* block = arena->Allocate(sizes[i]);
    ASSERT_NE(block, nullptr) << sizes[i];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << sizes[i];
    std::memset(block, static_cast<int>(i + 1), sizes[i]);
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_TRUE(Holds(blocks[i], sizes[i], static_cast<unsigned char>(i + 1))) << sizes[i];
    void* grown = arena->Reallocate(blocks[i], sizes[i] * 2 + 7);
    ASSERT_NE(grown, nullptr) << sizes[i];
    EXPECT_TRUE(Holds(grown, sizes[i], static_cast<unsigned char>(i + 1))) << sizes[i];
    blocks[i] = grown;
  }
  // A freed block serves the next request of its size.
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    arena->Free(blocks[i]);
    EXPECT_EQ(arena->Allocate(sizes[i] * 2 + 7), blocks[i]) << sizes[i];
  }
  EXPECT_EQ(arena->Reallocate(blocks[0], 0), nullptr);  // size 0 frees
  EXPECT_EQ(arena->Allocate(0), nullptr);
}

TEST(ScriptArenaTest, RestorePutsBackTheBytesAndTheAllocatorOfTheSavedState) {
  auto arena = Arena(1 << 20);
  auto* kept = static_cast<char*>(arena->Allocate(32));
  std::strcpy(kept, "before");
  arena->Save();
  void* first_after_save = arena->Allocate(200);
  std::strcpy(kept, "changed");
  arena->Free(kept);
  // The region fills up: the allocation that does not fit is refused, nothing breaks.
  while (arena->Allocate(64 << 10) != nullptr) {
  }
  EXPECT_TRUE(arena->Refused());
  EXPECT_EQ(arena->Allocate(2 << 20), nullptr);  // beyond the whole region

  arena->Restore();
  EXPECT_FALSE(arena->Refused());
  EXPECT_STREQ(kept, "before");
  EXPECT_EQ(arena->UsedBytes(), arena->SavedBytes());
  EXPECT_EQ(arena->Allocate(200), first_after_save);
}

// Restore leaves out the insides of blocks free in the image: a run that takes those blocks,
// fills them and writes over everything else leaves no byte of a block in use behind, and the
// free blocks are handed out again in the order they were.
TEST(ScriptArenaTest, ARunThatReusesFreeBlocksOfTheImageLeavesNothingBehind) {
  auto arena = Arena(1 << 20);
  std::vector<char*> live;
  std::vector<void*> freed;
  for (std::size_t size : {100, 3000, 40, 5000, 5000, 700, 16}) {
    live.push_back(static_cast<char*>(arena->Allocate(size)));
    std::memset(live.back(), 'a' + static_cast<int>(live.size()), size);
    freed.push_back(arena->Allocate(size));
    std::memset(freed.back(), 'z', size);
  }
  for (void* block : freed) arena->Free(block);
  arena->Save();
  EXPECT_LT(arena->RestoredBytes(), arena->SavedBytes() - 10000);
  const std::vector<std::size_t> sizes = {100, 3000, 40, 5000, 5000, 700, 16};
  for (int round = 0; round < 2; ++round) {
    std::vector<void*> taken;
    for (std::size_t size : sizes) {
      taken.push_back(arena->Allocate(size));
      std::memset(taken.back(), 'x', size);
    }
    for (std::size_t i = 0; i < live.size(); ++i) std::memset(live[i], 'y', sizes[i]);
    arena->Free(taken[1]);
    arena->Restore();
    for (std::size_t i = 0; i < live.size(); ++i) {
      EXPECT_TRUE(Holds(live[i], sizes[i], static_cast<unsigned char>('a' + i + 1))) << i;
    }
    EXPECT_EQ(arena->UsedBytes(), arena->SavedBytes());
    // Each size class hands out its free blocks in the saved order (the last freed first).
    std::vector<void*> again;
    for (std::size_t size : sizes) again.push_back(arena->Allocate(size));
    std::vector<void*> expected(freed.begin(), freed.end());
    expected[3] = freed[4];
    expected[4] = freed[3];
    EXPECT_EQ(again, expected) << round;
    arena->Restore();
  }
}

TEST(ScriptArenaTest, PagesARunUsedFarBeyondTheImageGoBackToTheSystem) {
  auto arena = Arena(64 << 20);
  std::memset(arena->Allocate(1000), 1, 1000);
  arena->Save();
  const std::size_t heavy = 16 << 20;
  std::memset(arena->Allocate(heavy), 2, heavy);
  EXPECT_GE(arena->ResidentBytes(), heavy);
  arena->Restore();
  EXPECT_LT(arena->ResidentBytes(), ScriptArena::kReleaseThreshold);
  // A light run keeps its pages: they will be used again.
  std::memset(arena->Allocate(64 << 10), 3, 64 << 10);
  arena->Restore();
  EXPECT_GE(arena->ResidentBytes(), std::size_t{64} << 10);
}

}  // namespace
}  // namespace orv::gatewaylib::jsvm
