#pragma once
// The copies of one VM that its runs use: heaps each in an arena of their own, prepared once
// (script API, every source of the VM run) and saved. A run takes one, put back to the saved
// state as it is taken, and gives it back when it ends, answered, failed or stopped at its time
// limit: nothing a run does reaches the next one. A heap given back keeps the pages its run used
// only when they are few.
//
// A thread gets back the heap it gave back last when that one is free (any free heap when not):
// a heap and its saved image then stay in the caches of the core that uses them, and the copy
// that puts the heap back reads and writes bytes already there. (Putting it back as it is given
// back measured dearer with many threads: the heap is out of the pool longer.)
//
// At most `max_kept` heaps are kept; a run that finds them all taken gets a heap prepared for
// it alone, dropped after the run. Each arena holds at most `arena_capacity` bytes: a run that
// needs more fails with the interpreter's out-of-memory error.
//
//   HeapPool pool(&host, 16, 64 << 20);
//   auto copy = pool.Take(prepare);         // prepare(heap) runs once per kept heap
//   if (copy) (*copy)->Evaluate("f();");    // given back when `copy` ends
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gatewaylib/jsvm/engine/script_heap.hpp"

namespace orv::gatewaylib::jsvm {

class HeapPool {
 public:
  // Brings a new heap to the state every run starts from; a failure leaves the heap unused.
  using Prepare = std::function<Status(ScriptHeap&)>;

  HeapPool(const ScriptHost* host, std::size_t max_kept, std::size_t arena_capacity);
  HeapPool(const HeapPool&) = delete;
  HeapPool& operator=(const HeapPool&) = delete;

  class Lease {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    ScriptHeap& operator*() const { return *heap_; }
    ScriptHeap* operator->() const { return heap_.get(); }

   private:
    friend class HeapPool;
    Lease(HeapPool* pool, std::unique_ptr<ScriptHeap> heap, std::uint64_t generation)
        : pool_(pool), heap_(std::move(heap)), generation_(generation) {}
    HeapPool* pool_;  // null: a heap for this run alone
    std::unique_ptr<ScriptHeap> heap_;
    std::uint64_t generation_;
  };

  // A heap in its prepared state (made and prepared now when none is free).
  Result<Lease> Take(const Prepare& prepare);
  // Drops the kept heaps: they were prepared from sources that changed. Heaps taken now are
  // dropped when given back.
  void Invalidate();

  // Heaps kept now (free or taken).
  std::size_t Kept() const;
  // Resident bytes of the kept heaps that are free now: their arenas and saved images.
  std::size_t IdleResidentBytes() const;
  // The bytes a take copies to put a free kept heap back (0 when none is free).
  std::size_t RestoredBytes() const;

  // The bound on kept heaps of one VM on this machine: two per CPU, between 4 and 32.
  static std::size_t DefaultMaxKept();
  static constexpr std::size_t kArenaCapacity = std::size_t{64} << 20;

 private:
  Result<std::unique_ptr<ScriptHeap>> MakePrepared(const Prepare& prepare, bool keep);
  void GiveBack(std::unique_ptr<ScriptHeap> heap, std::uint64_t generation);

  struct FreeHeap {
    std::unique_ptr<ScriptHeap> heap;
    std::thread::id given_back_by;
  };

  const ScriptHost* host_;
  const std::size_t max_kept_;
  const std::size_t arena_capacity_;
  mutable std::mutex mutex_;
  std::vector<FreeHeap> free_;  // the last given back at the end
  std::size_t kept_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace orv::gatewaylib::jsvm
