#pragma once
// Copies into room sized beforehand, for the writers of wire texts (message heads, commands):
// the short texts such texts are mostly made of are moved in a word or two, the second
// overlapping the first, instead of by a call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::lib {

// Copies `bytes` to `at`; returns where they end.
[[gnu::always_inline]] inline char* PutBytes(char* at, std::string_view bytes) {
  const std::size_t size = bytes.size();
  const char* from = bytes.data();
  if (size >= 8 && size <= 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(at, &head, 8);
    std::memcpy(at + size - 8, &tail, 8);
  } else if (size >= 4 && size < 8) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(at, &head, 4);
    std::memcpy(at + size - 4, &tail, 4);
  } else if (size > 16) {
    std::memcpy(at, from, size);
  } else {
    for (std::size_t i = 0; i < size; ++i) at[i] = from[i];
  }
  return at + size;
}

}  // namespace orv::lib
