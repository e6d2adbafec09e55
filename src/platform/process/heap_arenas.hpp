#pragma once
// How many heap arenas the allocator keeps: no more than the CPUs this process may run on
// (UsableCpus), and never more than platform::memory::kMaxArenas. Threads beyond that share
// arenas; each arena the start makes costs page faults for its first pages, and more arenas
// than CPUs only spread memory without sparing waits.
//
//   platform::memory::TuneAllocator();
//   platform::process::BoundHeapArenas();   // before any thread starts
#include <cstddef>

namespace orv::platform::process {

// Whether the C library's allocator serves this program: a sanitizer's allocator stands in for
// it in sanitizer builds, and the bound does not apply to that one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kLibraryAllocator = false;
#else
inline constexpr bool kLibraryAllocator = true;
#endif

// Sets the allocator's arena bound and returns it. The allocator reads the bound when the
// first thread allocates: call before any thread starts.
std::size_t BoundHeapArenas();

}  // namespace orv::platform::process
