#pragma once
// Internal to this folder: the pieces of a message head written into room sized beforehand
// (std::string::resize_and_overwrite), for the answer heads the server writes and the request
// heads the upstream client writes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orv::platform::http::detail {

// `text` at `at`; the end of what was written. The short texts heads are made of are copied
// here, in a word or two (the second overlapping the first), instead of by a call.
inline char* Put(char* at, std::string_view text) {
  const std::size_t size = text.size();
  const char* from = text.data();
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

// "name: value" and its line end at `at`.
inline char* PutField(char* at, std::string_view name, std::string_view value) {
  at = Put(at, name);
  *at++ = ':';
  *at++ = ' ';
  at = Put(at, value);
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

// The bytes PutField writes.
constexpr std::size_t FieldBytes(std::string_view name, std::string_view value) {
  return name.size() + value.size() + 4;
}

}  // namespace orv::platform::http::detail
