#pragma once
// The API's IP allow and deny lists. Entries are single addresses or networks, IPv4 or IPv6;
// an entry that is neither matches nothing. A client address that does not parse is refused
// by both lists: it cannot be shown to lie outside a denied network.
#include <string>
#include <vector>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/request/trusted_networks.hpp"

namespace orv::gatewaylib::middleware::access {

class IPList : public Middleware {
 public:
  enum Kind { kAllow, kDeny };
  IPList(Kind kind, const std::vector<std::string>& entries);
  std::string Name() const override {
    return kind_ == kAllow ? "IPWhiteListMiddleware" : "IPBlackListMiddleware";
  }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;

 private:
  Kind kind_;
  request::TrustedNetworks networks_;  // the entries that parse
};

inline constexpr std::string_view kIPDisallowed = "access from this IP has been disallowed";

}  // namespace orv::gatewaylib::middleware::access
