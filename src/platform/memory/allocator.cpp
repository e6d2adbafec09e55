/*
 * Passes kOwnMappingBytes to glibc as its mapping threshold and trims freed heap pages on request.
 */
#include "platform/memory/allocator.hpp"

#include <malloc.h>

namespace orv::platform::memory {

void TuneAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
}

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace orv::platform::memory
