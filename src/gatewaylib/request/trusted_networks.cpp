/*
 * Turns address and network text into 16-byte values and tests whether an address falls inside a
 * network. Parse and Contains both go through ParseAddress, so IPv4 and IPv6 share one comparison,
 * and an IPv4 address matches the same networks as its "::ffff:" spelling.
 */
#include "gatewaylib/request/trusted_networks.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace orv::gatewaylib::request {
namespace {

// The address as 16 bytes, IPv4 mapped; nullopt when it is not an address. The second value
// tells whether it was IPv4.
std::optional<std::pair<std::array<std::uint8_t, 16>, bool>> ParseAddress(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  in_addr v4;
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes.data() + 12, &v4, 4);
    return std::make_pair(bytes, true);
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    return std::make_pair(bytes, false);
  }
  return std::nullopt;
}

}  // namespace

Result<TrustedNetworks> TrustedNetworks::Parse(const std::vector<std::string>& cidrs) {
  TrustedNetworks parsed;
  for (const auto& cidr : cidrs) {
    auto slash = cidr.find('/');
    auto address = ParseAddress(std::string_view(cidr).substr(0, slash));
    if (!address)
      return Fail("invalid trusted proxy network: " + cidr, ErrorKind::kInvalidArgument);
    int max_bits = address->second ? 32 : 128;
    int bits = max_bits;
    if (slash != std::string::npos) {
      std::string_view digits = std::string_view(cidr).substr(slash + 1);
      // from_chars accepts a minus sign and stops at the first non-digit, hence the range check
      // and the test for the end: "/-1" and "/8x" both fail.
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      if (ec != std::errc() || end != digits.data() + digits.size() || bits < 0 ||
          bits > max_bits) {
        return Fail("invalid trusted proxy network: " + cidr, ErrorKind::kInvalidArgument);
      }
    }
    parsed.networks_.push_back({address->first, bits + (address->second ? 96 : 0)});
  }
  return parsed;
}

bool TrustedNetworks::Contains(std::string_view address) const {
  auto parsed = ParseAddress(address);
  if (!parsed) return false;
  for (const auto& network : networks_) {
    int bits = network.prefix;
    bool inside = true;
    for (int i = 0; i < 16 && bits > 0 && inside; ++i, bits -= 8) {
      std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
      inside = (parsed->first[i] & mask) == (network.bytes[i] & mask);
    }
    if (inside) return true;
  }
  return false;
}

}  // namespace orv::gatewaylib::request
