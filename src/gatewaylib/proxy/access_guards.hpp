#pragma once
// Steps that decide who may call an API (keys, IP lists, client certificates, rate limits and
// quotas) and the refusal that stands in for any of them this build does not provide: an API
// whose chain would lack such a step refuses every request at that point rather than pass it
// upstream unchecked.
#include <string_view>
#include <vector>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/proxy/chain_builder.hpp"

namespace orv::gatewaylib::proxy {

inline constexpr std::string_view kMissingAccessCheckMessage =
    "This API requires an access check that this gateway does not provide";

// Whether the planned step guards access: left out, requests would pass unchecked.
bool GuardsAccess(const PlannedStep& step);

// Answers 403 with kMissingAccessCheckMessage through the error handler.
class MissingAccessCheck : public middleware::Middleware {
 public:
  std::string Name() const override { return "MissingAccessCheck"; }
  bool Blocking() const override { return false; }
  middleware::Outcome ProcessRequest(middleware::Exchange&, const middleware::Json&) override {
    return middleware::Outcome::Failed(std::string(kMissingAccessCheckMessage), 403);
  }
};

}  // namespace orv::gatewaylib::proxy
