#pragma once
// The process's allocator (glibc malloc). By default it keeps up to eight arenas per core, and
// memory freed after a large request stays in them: a server that decoded a few large imports
// keeps hundreds of megabytes it no longer uses.
//
//   platform::memory::TuneAllocator();            // once, at the start of the process
//   if (bytes >= kLargeExchangeBytes) platform::memory::ReturnFreedMemory();
#include <cstddef>

namespace orv::platform::memory {

// At most this many arenas; threads share them beyond that. The count itself is set from the
// usable CPUs (platform::process::BoundHeapArenas).
inline constexpr int kMaxArenas = 4;
// Blocks this large or larger are mapped on their own and unmapped when freed (a fixed
// threshold, which glibc otherwise raises after each large block it frees).
inline constexpr std::size_t kOwnMappingBytes = std::size_t{1} << 20;
// A request or answer at least this large is followed by ReturnFreedMemory.
inline constexpr std::size_t kLargeExchangeBytes = std::size_t{1} << 20;

// Sets the mapping threshold. Called before the threads start.
void TuneAllocator();

// Gives the free pages of every arena back to the system. Takes each arena's lock in turn
// for a moment: for after large requests, not for every one.
void ReturnFreedMemory();

}  // namespace orv::platform::memory
