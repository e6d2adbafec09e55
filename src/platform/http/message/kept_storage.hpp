#pragma once
// Internal to platform/http: what a connection keeps between requests is bounded. A buffer that
// grew for one large request or answer is given back rather than held for the connection's
// life; a small one keeps its storage for the next request.
#include <cstddef>
#include <string>

namespace orv::platform::http::detail {

inline constexpr std::size_t kKeptBytes = 64 * 1024;

inline void ClearKeepingSmallStorage(std::string& s) {
  if (s.capacity() > kKeptBytes) {
    std::string().swap(s);
  } else {
    s.clear();
  }
}

}  // namespace orv::platform::http::detail
