#pragma once
// How much of the calling thread's stack is left, for recursive code that must refuse input
// nested too deeply on whatever thread runs it: depth limits count levels, while the room a
// level takes depends on the build (sanitizer frames are several times larger) and the stack
// on the thread's size.
//
//   if (platform::stack::Low()) return Error("exceeded max depth");
#include <cstddef>

namespace orv::platform::stack {

// What recursive code keeps free: enough for the deepest call that one level makes outside
// the recursion (a regular expression compiled, an error formatted), in any build.
inline constexpr std::size_t kReserve = 256 * 1024;

// Bytes between the caller's frame and the end of its thread's stack.
std::size_t Remaining();

inline bool Low(std::size_t reserve = kReserve) { return Remaining() < reserve; }

}  // namespace orv::platform::stack
