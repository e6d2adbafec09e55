#pragma once
// A type whose default constructor is compiled out of line gets no zero-filled storage from
// `T{}`: every member must start from its own initialiser. WithOverStrayAndZeroed builds one
// `T{}` over storage full of stray bytes and one over zeroed storage and hands both to
// `compare`, which checks that they are equal member for member (a member without an
// initialiser shows the stray bytes in one and zeros in the other).
#include <cstring>
#include <new>

namespace orv::test_support {

template <class T, class Compare>
void WithOverStrayAndZeroed(Compare compare) {
  alignas(T) unsigned char stray[sizeof(T)];
  alignas(T) unsigned char zeroed[sizeof(T)];
  std::memset(stray, 0xA5, sizeof stray);
  std::memset(zeroed, 0, sizeof zeroed);
  auto* over_stray = new (stray) T{};
  auto* over_zeroed = new (zeroed) T{};
  compare(*over_stray, *over_zeroed);
  over_stray->~T();
  over_zeroed->~T();
}

}  // namespace orv::test_support
