#pragma once
// Objects made and let go once per request (an answer's completion, an upstream exchange, the
// proxy's relay) on their I/O thread, in blocks the thread keeps: a block let go is kept by the
// thread that lets it go and given to the next object of its size made there, the one let go
// last first. The allocator keeps only a few blocks of a size per thread; with hundreds of
// requests in flight the others go back to its shared bins, which give out the block freed
// longest ago, the one least likely to be in the cache still.
//
//   auto exchange = platform::http::MakeRecycled<Exchange>(args...);  // as std::make_shared
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace orv::platform::http {

namespace detail {
// Under AddressSanitizer every block comes from and goes to the heap: a block given out again
// at once would hide a use after free of the object it held.
#if defined(__SANITIZE_ADDRESS__)
#define ORV_RECYCLED_BLOCKS_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_RECYCLED_BLOCKS_OFF 1
#endif
#endif
#ifdef ORV_RECYCLED_BLOCKS_OFF
inline constexpr bool kRecyclesBlocks = false;
#else
inline constexpr bool kRecyclesBlocks = true;
#endif
// The calling thread's kept blocks of `bytes`, or a new block. Once the thread's keeping has
// ended (the thread is ending), every block comes from and goes to the heap.
void* TakeRecycledBlock(std::size_t bytes);
void GiveRecycledBlock(void* block, std::size_t bytes);
// Blocks the calling thread keeps now, over all sizes (tests).
std::size_t RecycledBlocksKept();
}  // namespace detail

template <class T>
struct RecycledAllocator {
  using value_type = T;
  RecycledAllocator() = default;
  template <class U>
  RecycledAllocator(const RecycledAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(detail::TakeRecycledBlock(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    detail::GiveRecycledBlock(block, n * sizeof(T));
  }
  template <class U>
  bool operator==(const RecycledAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T, class... Args>
std::shared_ptr<T> MakeRecycled(Args&&... args) {
  return std::allocate_shared<T>(RecycledAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace orv::platform::http
