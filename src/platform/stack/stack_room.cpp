#include "platform/stack/stack_room.hpp"

#include <pthread.h>

#include <cstdint>

namespace orv::platform::stack {
namespace {

// The lowest address of this thread's stack (stacks grow down), found once per thread.
std::uintptr_t StackLow() {
  thread_local std::uintptr_t low = [] {
    std::uintptr_t found = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      std::size_t guard = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        pthread_attr_getguardsize(&attr, &guard);
        found = reinterpret_cast<std::uintptr_t>(addr) + guard;
      }
      pthread_attr_destroy(&attr);
    }
    return found;
  }();
  return low;
}

}  // namespace

std::size_t Remaining() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto low = StackLow();
  if (low == 0) return SIZE_MAX;  // unknown: the depth limits alone apply
  return here > low ? here - low : 0;
}

}  // namespace orv::platform::stack
