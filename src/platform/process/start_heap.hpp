#pragma once
// The main heap during the start: what the start allocates lands in huge pages (2 MB each)
// instead of 4 kB ones, one page fault per 2 MB instead of one per 4 kB. On a virtual machine
// a fault is an exit to the hypervisor, and the start's first touches of new heap pages were
// hundreds of them.
//
//   platform::process::ReserveStartHeap();   // first thing in main, before any thread starts
//   ... the start ...
//   platform::process::EndStartHeap();       // before serving
//
// The reservation grows the heap by kStartHeapBytes at once, marks the part from its first
// 2 MB boundary on for huge pages (madvise MADV_HUGEPAGE; the kernel's transparent huge pages
// in "madvise" or "always" mode), and fills the gap below that boundary with one block that
// stays allocated and untouched (at most 2 MB of addresses, one resident page), so that the
// next allocations start on the boundary. Memory is resident only where touched, rounded up
// to 2 MB. Where the kernel refuses, nothing changes but the gap.
//
// A thread of the start that allocates much gets a heap arena of its own, which the
// reservation does not cover; UseHugePagesForThreadHeap, called first thing in that thread,
// gives it huge pages too.
//
// EndStartHeap puts the allocator's padding back: its next trim gives back the untouched
// rest of the reservation.
#include <cstddef>

namespace orv::platform::process {

// Whether the C library's allocator serves this program: a sanitizer's allocator stands in for
// it in sanitizer builds, and nothing here applies to that one (the functions below do nothing).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kLibraryAllocator = false;
#else
inline constexpr bool kLibraryAllocator = true;
#endif

// The main heap's growth at the reservation: more than the start allocates in the main heap.
inline constexpr std::size_t kStartHeapBytes = std::size_t{8} << 20;
// The size of a huge page on this architecture.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct StartHeap {
  bool huge_pages = false;  // the kernel took the advice
  char* begin = nullptr;    // the part marked for huge pages
  char* end = nullptr;
};

// Call before any thread starts and after platform::memory::TuneAllocator: it changes the
// allocator's settings for a moment and leaves the mapping threshold at TuneAllocator's.
StartHeap ReserveStartHeap();

// The calling thread's heap arena, when it has one apart from the main heap, in huge pages
// from now on: marked for them, and its first 2 MB, where the arena's own records already
// stand in small pages, collapsed into one (madvise MADV_COLLAPSE). Says whether it did.
// Call while ReserveStartHeap's padding holds: an arena made then spans more than 2 MB.
bool UseHugePagesForThreadHeap();

// The allocator's padding back to its default. Call once the start is done.
void EndStartHeap();

}  // namespace orv::platform::process
