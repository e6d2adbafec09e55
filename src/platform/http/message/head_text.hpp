#pragma once
// Internal to platform/http: the pieces of a message head written into room sized beforehand
// (std::string::resize_and_overwrite), for the answer heads the server writes and the request
// heads the upstream client writes.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/bytes/put_bytes.hpp"

namespace orv::platform::http::detail {

using lib::PutBytes;

// "name: value" and its line end at `at`.
inline char* PutField(char* at, std::string_view name, std::string_view value) {
  at = PutBytes(at, name);
  *at++ = ':';
  *at++ = ' ';
  at = PutBytes(at, value);
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

// "Content-Length: " with `length` and its line end at `at`; at most kContentLengthBytes.
inline char* PutContentLength(char* at, std::uint64_t length) {
  at = PutBytes(at, "Content-Length: ");
  at = std::to_chars(at, at + 20, length).ptr;
  *at++ = '\r';
  *at++ = '\n';
  return at;
}
inline constexpr std::size_t kContentLengthBytes = 16 + 20 + 2;

// The bytes PutField writes.
constexpr std::size_t FieldBytes(std::string_view name, std::string_view value) {
  return name.size() + value.size() + 4;
}

}  // namespace orv::platform::http::detail
