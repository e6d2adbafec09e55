#pragma once
// Copies into room sized beforehand, for the writers of wire texts (message heads, commands):
// the short texts such texts are mostly made of are moved in a word or two, the second
// overlapping the first, instead of by a call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::lib {

// Copies `size` bytes, at least one Word's worth and at most two, as two Words that overlap.
template <class Word>
[[gnu::always_inline]] inline void PutTwoWords(char* at, const char* from, std::size_t size) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
  std::memcpy(at, &head, sizeof(Word));
  std::memcpy(at + size - sizeof(Word), &tail, sizeof(Word));
}

// Copies `bytes` to `at`; returns where they end.
[[gnu::always_inline]] inline char* PutBytes(char* at, std::string_view bytes) {
  const std::size_t size = bytes.size();
  const char* from = bytes.data();
  if (size >= 8 && size <= 16) {
    PutTwoWords<std::uint64_t>(at, from, size);
  } else if (size >= 4 && size < 8) {
    PutTwoWords<std::uint32_t>(at, from, size);
  } else if (size > 16) {
    std::memcpy(at, from, size);
  } else {
    for (std::size_t i = 0; i < size; ++i) at[i] = from[i];
  }
  return at + size;
}

}  // namespace orv::lib
