#pragma once
// The header fields of one head that never cross the proxy: the hop-by-hop names, and the
// names the head's own "Connection" fields list. Told field by field, so that a head is
// filtered while it is copied instead of copied and then cut.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/http/message/message.hpp"

namespace orv::gatewaylib::request {

// The names that describe one connection and never cross the proxy.
inline constexpr std::string_view kHopHeaders[] = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade"};

// Whether `name` is one of kHopHeaders (any case).
bool IsHopHeader(std::string_view name);

// Name lengths as bits of a mask, for telling most names apart without reading their letters:
// every length from 63 on shares the last bit.
constexpr std::uint64_t LengthBit(std::size_t size) {
  return std::uint64_t{1} << std::min<std::size_t>(size, 63);
}
// LengthBit of each of `names`, together.
template <class Names>
constexpr std::uint64_t LengthBits(const Names& names) {
  std::uint64_t lengths = 0;
  for (std::string_view name : names) lengths |= LengthBit(name.size());
  return lengths;
}

class HopFilter {
 public:
  // The names listed in `headers`' "Connection" fields are read now: the filter refers to
  // them and must not outlive that text. With `keep_te_trailers`, "Te" stays when the first
  // "Te" value is "trailers" (a request's, which the upstream may answer with trailers).
  HopFilter(const platform::http::Headers& headers, bool keep_te_trailers);
  HopFilter(const HopFilter&) = delete;
  HopFilter& operator=(const HopFilter&) = delete;

  // Whether a field named `name` stays behind. Most names have a length that no dropped name
  // has: they are told apart here, without a call.
  bool Drops(std::string_view name) const {
    const std::uint64_t bit = LengthBit(name.size());
    if ((bit & kHopLengths) != 0 && IsHopHeader(name) && !(keep_te_ && name.size() == 2)) {
      return true;
    }
    return (bit & listed_lengths_) != 0 && Listed(name);
  }

 private:
  static constexpr std::uint64_t kHopLengths = LengthBits(kHopHeaders);

  bool Listed(std::string_view name) const;

  bool keep_te_ = false;
  std::uint64_t listed_lengths_ = 0;  // of the names "Connection" lists
  // The names "Connection" lists: the usual few in place, any more beside them.
  std::array<std::string_view, 8> listed_{};
  std::size_t listed_count_ = 0;
  std::vector<std::string_view> more_listed_;
};

// Removes the headers named by "Connection" and the hop-by-hop headers ("Te: trailers" stays
// on requests when `keep_te_trailers`).
void RemoveHopHeaders(platform::http::Headers& headers, bool keep_te_trailers);

}  // namespace orv::gatewaylib::request
