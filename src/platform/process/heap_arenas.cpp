/*
 * Caps the malloc arenas at the usable CPU count, held between 1 and kMaxArenas, so one usable CPU
 * gives one arena.
 */
#include "platform/process/heap_arenas.hpp"

#include <malloc.h>

#include <algorithm>

#include "platform/memory/allocator.hpp"
#include "platform/process/cpus.hpp"

namespace orv::platform::process {

std::size_t BoundHeapArenas() {
  const std::size_t arenas =
      std::clamp<std::size_t>(UsableCpus(), 1, static_cast<std::size_t>(memory::kMaxArenas));
  ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
  return arenas;
}

}  // namespace orv::platform::process
