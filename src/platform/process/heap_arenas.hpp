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

// Sets the allocator's arena bound and returns it. The allocator reads the bound when the
// first thread allocates: call before any thread starts.
std::size_t BoundHeapArenas();

}  // namespace orv::platform::process
