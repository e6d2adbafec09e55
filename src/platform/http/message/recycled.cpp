#include "platform/http/message/recycled.hpp"

#include <vector>

namespace orv::platform::http::detail {
namespace {

// Blocks of a few sizes (one per kind of object), at most kMostKept of each: as many as a busy
// I/O thread has requests in flight.
class RecycledShelves {
 public:
  static constexpr std::size_t kMostKept = 512;
  static constexpr std::size_t kMostSizes = 8;

  ~RecycledShelves() {
    for (auto& shelf : shelves_) {
      for (void* block : shelf.blocks) ::operator delete(block);
    }
  }

  // A shelf is set up by the first block of its size taken here: a thread that only lets
  // blocks go (a worker done with a completion) keeps none of them.
  void* Take(std::size_t bytes) {
    Shelf* shelf = Find(bytes);
    if (shelf == nullptr && shelves_.size() < kMostSizes) {
      shelf = &shelves_.emplace_back();
      shelf->bytes = bytes;
    }
    if (shelf != nullptr && !shelf->blocks.empty()) {
      void* block = shelf->blocks.back();
      shelf->blocks.pop_back();
      return block;
    }
    return ::operator new(bytes);
  }

  void Give(void* block, std::size_t bytes) {
    Shelf* shelf = Find(bytes);
    if (shelf == nullptr || shelf->blocks.size() >= kMostKept) return ::operator delete(block);
    shelf->blocks.push_back(block);
  }

  std::size_t Kept() const {
    std::size_t kept = 0;
    for (const auto& shelf : shelves_) kept += shelf.blocks.size();
    return kept;
  }

 private:
  struct Shelf {
    std::size_t bytes = 0;
    std::vector<void*> blocks;
  };
  Shelf* Find(std::size_t bytes) {
    for (auto& shelf : shelves_) {
      if (shelf.bytes == bytes) return &shelf;
    }
    return nullptr;
  }
  std::vector<Shelf> shelves_;
};

// The thread's shelves, made at its first use; null again once they are gone at the thread's
// end (a block let go after that, by another thread-local object's end, goes to the heap).
thread_local RecycledShelves* shelves = nullptr;
thread_local bool shelves_ended = false;

struct ShelvesOwner {
  RecycledShelves made;
  ShelvesOwner() { shelves = &made; }
  ~ShelvesOwner() {
    shelves = nullptr;
    shelves_ended = true;
  }
};

RecycledShelves* ThreadShelves() {
  if (!kRecyclesBlocks) return nullptr;
  if (shelves == nullptr && !shelves_ended) {
    thread_local ShelvesOwner owner;
  }
  return shelves;
}

}  // namespace

void* TakeRecycledBlock(std::size_t bytes) {
  RecycledShelves* kept = ThreadShelves();
  return kept != nullptr ? kept->Take(bytes) : ::operator new(bytes);
}

void GiveRecycledBlock(void* block, std::size_t bytes) {
  RecycledShelves* kept = ThreadShelves();
  if (kept == nullptr) return ::operator delete(block);
  kept->Give(block, bytes);
}

std::size_t RecycledBlocksKept() {
  RecycledShelves* kept = ThreadShelves();
  return kept != nullptr ? kept->Kept() : 0;
}

}  // namespace orv::platform::http::detail
