#pragma once
// Internal to platform/http: the framing of one piece of a chunked body.
#include <cstdio>
#include <string>
#include <string_view>

namespace orv::platform::http::detail {

inline std::string ChunkFrame(std::string_view data) {
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out;
  out.reserve(data.size() + static_cast<std::size_t>(n) + 2);
  out.append(size, static_cast<std::size_t>(n));
  out.append(data);
  out.append("\r\n");
  return out;
}

}  // namespace orv::platform::http::detail
