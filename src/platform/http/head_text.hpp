#pragma once
// Internal to this folder: the pieces of a message head written into room sized beforehand
// (std::string::resize_and_overwrite), for the answer heads the server writes and the request
// heads the upstream client writes.
#include <cstddef>
#include <cstring>
#include <string_view>

namespace orv::platform::http::detail {

// `text` at `at`; the end of what was written.
inline char* Put(char* at, std::string_view text) {
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return at + text.size();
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
