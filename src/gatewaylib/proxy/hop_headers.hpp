#pragma once
// The header fields of one head that never cross the proxy: the hop-by-hop names, and the
// names the head's own "Connection" fields list. Told field by field, so that a head is
// filtered while it is copied instead of copied and then cut.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/http/message.hpp"

namespace orv::gatewaylib::proxy {

// The names that describe one connection and never cross the proxy.
inline constexpr std::string_view kHopHeaders[] = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade"};

// Whether `name` is one of kHopHeaders (any case).
bool IsHopHeader(std::string_view name);

class HopFilter {
 public:
  // The names listed in `headers`' "Connection" fields are read now: the filter refers to
  // them and must not outlive that text. With `keep_te_trailers`, "Te" stays when the first
  // "Te" value is "trailers" (a request's, which the upstream may answer with trailers).
  HopFilter(const platform::http::Headers& headers, bool keep_te_trailers);
  HopFilter(const HopFilter&) = delete;
  HopFilter& operator=(const HopFilter&) = delete;

  // Whether a field named `name` stays behind.
  bool Drops(std::string_view name) const;

 private:
  bool Listed(std::string_view name) const;

  bool keep_te_ = false;
  // The names "Connection" lists: the usual few in place, any more beside them.
  std::array<std::string_view, 8> listed_{};
  std::size_t listed_count_ = 0;
  std::vector<std::string_view> more_listed_;
};

// Removes the headers named by "Connection" and the hop-by-hop headers ("Te: trailers" stays
// on requests when `keep_te_trailers`).
void RemoveHopHeaders(platform::http::Headers& headers, bool keep_te_trailers);

}  // namespace orv::gatewaylib::proxy
