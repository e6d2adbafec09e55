#pragma once
// Eight bytes looked at as one word, for the scans of names and values that go a word at a time.
#include <cstdint>
#include <cstring>

namespace orv::platform::http::detail {

inline constexpr std::uint64_t kEachByte = 0x0101010101010101;  // a 1 in every byte
inline constexpr std::uint64_t kByteTops = kEachByte * 0x80;    // every byte's top bit

// The eight bytes at `at`.
inline std::uint64_t WordAt(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Nonzero exactly when a byte of `word` is zero.
inline std::uint64_t ZeroByteIn(std::uint64_t word) {
  return (word - kEachByte) & ~word & kByteTops;
}

}  // namespace orv::platform::http::detail
