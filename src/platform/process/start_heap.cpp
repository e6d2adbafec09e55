#include "platform/process/start_heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/memory/allocator.hpp"

// Linux 6.1's synchronous collapse into a huge page; Debian 12's C library headers predate it.
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace orv::platform::process {
namespace {

// glibc's padding of the main heap's growth (M_TOP_PAD) when nothing sets it.
constexpr std::size_t kDefaultTopPad = std::size_t{128} << 10;
// A chunk's header before the address malloc returns (glibc on 64-bit systems).
constexpr std::size_t kChunkHeader = 2 * sizeof(std::size_t);
// The flag in a chunk's size field of a chunk that belongs to an arena apart from the main
// heap.
constexpr std::size_t kNonMainArenaFlag = 0x4;
// The span reserved for each arena apart from the main heap, aligned on its size (glibc on
// 64-bit systems: twice the largest mapping threshold).
constexpr std::size_t kArenaSpanBytes = std::size_t{64} << 20;
// A request this large is served from the heap's top, not a bin or tcache, whenever no free
// chunk that large is in a bin.
constexpr std::size_t kMinTopRequest = std::size_t{64} << 10;

char* AlignUp(char* at, std::size_t to) {
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  return reinterpret_cast<char*>((a + to - 1) & ~(std::uintptr_t{to} - 1));
}

char* AlignDown(char* at, std::size_t to) {
  const auto a = reinterpret_cast<std::uintptr_t>(at);
  return reinterpret_cast<char*>(a & ~(std::uintptr_t{to} - 1));
}

// The main heap's free top: from its chunk to the program break.
char* TopChunk() { return static_cast<char*>(::sbrk(0)) - ::mallinfo2().keepcost; }

// `request` bytes from the start of the top chunk `top`, or null where the allocator took
// them from elsewhere (they are freed again then).
void* AllocateFromTop(char* top, std::size_t request) {
  void* block = std::malloc(request);
  if (reinterpret_cast<std::uintptr_t>(block) !=
      reinterpret_cast<std::uintptr_t>(top) + kChunkHeader) {
    std::free(block);
    return nullptr;
  }
  return block;
}

// The block below the huge pages' boundary: allocated for the life of the process, never
// touched past its header.
void* gap_block = nullptr;

StartHeap Reserve() {
  std::free(std::malloc(1));  // the main heap exists
  // 1. The heap grows by the padding, writing only just past the old top: the allocator puts
  //    the new top chunk's header behind the block, which goes straight back.
  char* top = TopChunk();
  const std::size_t grow = std::max(::mallinfo2().keepcost + kChunkHeader, kMinTopRequest);
  void* growing = AllocateFromTop(top, grow);
  if (growing == nullptr) return {};
  std::free(growing);
  char* const written_until = top + grow + 2 * kChunkHeader;
  top = TopChunk();  // freeing may have joined free chunks below it to the top
  char* boundary = AlignUp(std::max(written_until, top + 2 * kChunkHeader), kHugePageBytes);
  char* end = AlignDown(static_cast<char*>(::sbrk(0)), static_cast<std::size_t>(::getpagesize()));
  if (end <= boundary) return {};
  // 2. The part from the boundary on is marked before anything writes there.
  StartHeap heap{.huge_pages = false, .begin = boundary, .end = end};
  if (::madvise(boundary, static_cast<std::size_t>(end - boundary), MADV_HUGEPAGE) != 0) {
    return heap;
  }
  // 3. The gap below the boundary goes to one block, so that the top chunk starts on it.
  gap_block = AllocateFromTop(top, static_cast<std::size_t>(boundary - top) - kChunkHeader);
  heap.huge_pages = gap_block != nullptr;
  return heap;
}

}  // namespace

StartHeap ReserveStartHeap() {
  if constexpr (!kLibraryAllocator) return {};
  ::mallopt(M_TOP_PAD, static_cast<int>(kStartHeapBytes));
  // The requests below stay on the heap, however large.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kStartHeapBytes));
  StartHeap heap = Reserve();
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(memory::kOwnMappingBytes));
  return heap;
}

bool UseHugePagesForThreadHeap() {
  if constexpr (!kLibraryAllocator) return false;
  void* probe = std::malloc(1);  // the thread's arena exists
  if (probe == nullptr) return false;
  const auto block = reinterpret_cast<std::uintptr_t>(probe);
  const std::size_t size_field = *reinterpret_cast<const std::size_t*>(block - sizeof(std::size_t));
  std::free(probe);
  if ((size_field & kNonMainArenaFlag) == 0) return false;
  char* const arena = reinterpret_cast<char*>(block & ~(std::uintptr_t{kArenaSpanBytes} - 1));
  return ::madvise(arena, kArenaSpanBytes, MADV_HUGEPAGE) == 0 &&
         ::madvise(arena, kHugePageBytes, MADV_COLLAPSE) == 0;
}

void EndStartHeap() {
  if constexpr (kLibraryAllocator) ::mallopt(M_TOP_PAD, static_cast<int>(kDefaultTopPad));
}

}  // namespace orv::platform::process
