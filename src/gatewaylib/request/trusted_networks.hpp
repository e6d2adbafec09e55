#pragma once
// A list of IP networks ("10.0.0.0/8", "::1/128", or a bare address for one host).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/error.hpp"

namespace orv::gatewaylib::request {

class TrustedNetworks {
 public:
  // Every entry must parse; the first that does not is the error.
  static Result<TrustedNetworks> Parse(const std::vector<std::string>& cidrs);
  // True when the address text ("1.2.3.4", "::1") lies in one of the networks.
  bool Contains(std::string_view address) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    int prefix = 0;                        // bits, counted over the 16 bytes
  };
  std::vector<Network> networks_;
};

}  // namespace orv::gatewaylib::request
