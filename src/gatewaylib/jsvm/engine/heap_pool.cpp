/*
 * Lends prepared script heaps to runs and takes them back for reuse. Take rewinds a free heap or
 * has a new one prepared, and the Lease it returns passes the heap to GiveBack when destroyed. One
 * mutex guards the free list, the count and the generation, while preparing, rewinding and
 * trimming happen outside it.
 */
#include "gatewaylib/jsvm/engine/heap_pool.hpp"

#include <algorithm>
#include <thread>

namespace orv::gatewaylib::jsvm {

HeapPool::HeapPool(const ScriptHost* host, std::size_t max_kept, std::size_t arena_capacity)
    : host_(host), max_kept_(max_kept), arena_capacity_(arena_capacity) {}

// The lower bound also covers hardware_concurrency() returning 0; 8 CPUs give 16.
std::size_t HeapPool::DefaultMaxKept() {
  return std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 4, 32);
}

// A moved-from lease has a null heap; a null pool marks a heap for one run, which the member
// destroys.
HeapPool::Lease::~Lease() {
  if (heap_ == nullptr || pool_ == nullptr) return;
  pool_->GiveBack(std::move(heap_), generation_);
}

Result<std::unique_ptr<ScriptHeap>> HeapPool::MakePrepared(const Prepare& prepare, bool keep) {
  auto arena = ScriptArena::Reserve(arena_capacity_);
  if (!arena) return std::unexpected(arena.error());
  auto heap = std::make_unique<ScriptHeap>(host_, std::move(*arena));
  if (auto prepared = prepare(*heap); !prepared) return std::unexpected(prepared.error());
  // A heap that is not kept is never rewound, so it needs no saved image.
  if (keep) heap->Save();
  return heap;
}

Result<HeapPool::Lease> HeapPool::Take(const Prepare& prepare) {
  std::unique_lock lock(mutex_);
  const std::uint64_t generation = generation_;
  if (!free_.empty()) {
    const std::thread::id self = std::this_thread::get_id();
    auto chosen = std::find_if(free_.rbegin(), free_.rend(),
                               [&](const FreeHeap& free) { return free.given_back_by == self; });
    if (chosen == free_.rend()) chosen = free_.rbegin();
    auto heap = std::move(chosen->heap);
    // A reverse iterator's base() lies one element further on, so next() is needed to erase the
    // chosen heap itself.
    free_.erase(std::next(chosen).base());
    lock.unlock();
    heap->Rewind();
    return Lease(this, std::move(heap), generation);
  }
  // The place is claimed under the lock, before the slow preparation, so concurrent takes cannot
  // exceed the bound.
  const bool keep = kept_ < max_kept_;
  if (keep) ++kept_;
  lock.unlock();
  auto heap = MakePrepared(prepare, keep);
  if (!heap) {
    if (keep) {
      lock.lock();
      // After an Invalidate the count no longer includes this claim, and subtracting it could wrap
      // below zero.
      if (generation == generation_) --kept_;
    }
    return std::unexpected(heap.error());
  }
  return Lease(keep ? this : nullptr, std::move(*heap), generation);
}

void HeapPool::GiveBack(std::unique_ptr<ScriptHeap> heap, std::uint64_t generation) {
  heap->ReleaseExcess();
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;  // prepared from older sources: dropped
  free_.push_back({std::move(heap), std::this_thread::get_id()});
}

void HeapPool::Invalidate() {
  // Declared before the lock, so the heaps are destroyed after the mutex is released.
  std::vector<FreeHeap> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(free_);
  kept_ = 0;
  ++generation_;
}

std::size_t HeapPool::Kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

std::size_t HeapPool::IdleResidentBytes() const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  for (const auto& [heap, given_back_by] : free_) {
    bytes += heap->arena()->ResidentBytes() + heap->arena()->SavedBytes();
  }
  return bytes;
}

std::size_t HeapPool::RestoredBytes() const {
  std::lock_guard lock(mutex_);
  return free_.empty() ? 0 : free_.back().heap->arena()->RestoredBytes();
}

}  // namespace orv::gatewaylib::jsvm
