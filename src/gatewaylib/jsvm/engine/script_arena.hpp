#pragma once
// A memory region of its own for one interpreter heap, so that the heap's whole state can be
// saved once and put back before every run by copying bytes.
//
// The region is reserved at once (address space only) and its pages are touched as blocks are
// handed out. The allocator's whole state (the top of the used part and a free list per size
// class) lives at the start of the region, so a copy of the used bytes is a copy of the
// allocator too. Blocks are never merged: the region is put back to its saved image before each
// run, so what a run frees is reused within that run and everything is gone after it.
// Pointers into the region are absolute: an image is put back only into the region it was
// taken from.
//
//   auto arena = ScriptArena::Reserve(64 << 20);
//   void* p = (*arena)->Allocate(100);   // null once the region is full
//   (*arena)->Save();                     // the used bytes, kept
//   ...                                   // a run allocates, writes, frees
//   (*arena)->Restore();                  // exactly the saved state again
#include <cstddef>
#include <memory>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::jsvm {

class ScriptArena {
 public:
  // Reserves `capacity` bytes of address space (rounded up to whole pages).
  static Result<std::unique_ptr<ScriptArena>> Reserve(std::size_t capacity);
  ~ScriptArena();
  ScriptArena(const ScriptArena&) = delete;
  ScriptArena& operator=(const ScriptArena&) = delete;

  // 16-byte aligned blocks; null when the region cannot hold the block (or for size 0).
  void* Allocate(std::size_t size);
  // Grows or shrinks a block, keeping its bytes up to the smaller size; null (and the block
  // kept) when the region cannot hold the larger one; a size of 0 frees the block.
  void* Reallocate(void* block, std::size_t size);
  void Free(void* block);

  // Keeps a copy of the used part of the region as the image Restore puts back.
  void Save();
  // Puts the saved image back (the allocator's state with it), giving back the pages beyond it
  // first as ReleaseExcess does. The insides of blocks that were free when the image was saved
  // are not put back (their headers and free-list links are): nothing reads them before it
  // writes them, as with any allocator's fresh block.
  void Restore();
  // Gives the pages beyond the image that were handed out since the last restore back to the
  // system when they come to more than `kReleaseThreshold`, so a heavy run does not keep its
  // memory while the region waits for its next use.
  void ReleaseExcess();

  std::size_t capacity() const { return capacity_; }
  // Bytes from the region's start to the top of what was ever handed out since the last
  // restore (what a copy of the state would take).
  std::size_t UsedBytes() const;
  std::size_t SavedBytes() const { return image_size_; }
  // Bytes each Restore copies: the image less the insides of its free blocks.
  std::size_t RestoredBytes() const;
  // True once an allocation found the region full (until the next Restore).
  bool Refused() const { return refused_; }
  // Pages of the region in memory now, in bytes (the saved image's own copy not counted).
  std::size_t ResidentBytes() const;

  static constexpr std::size_t kReleaseThreshold = std::size_t{1} << 20;

 private:
  ScriptArena(char* base, std::size_t capacity);
  struct State;
  State& state() const;

  char* base_;
  std::size_t capacity_;
  std::unique_ptr<char[]> image_;
  std::size_t image_size_ = 0;
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Span> restored_;  // the parts of the image Restore copies, in order
  bool refused_ = false;
  bool released_ = false;  // ReleaseExcess ran since the last restore
};

}  // namespace orv::gatewaylib::jsvm
