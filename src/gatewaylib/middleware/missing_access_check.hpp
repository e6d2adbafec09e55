#pragma once
// The refusal that stands in for an access check (keys, IP lists, client certificates, rate
// limits and quotas) this build does not provide: an API whose chain would lack such a step
// refuses every request at that point rather than pass it upstream unchecked.
#include <string>
#include <string_view>

#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

inline constexpr std::string_view kMissingAccessCheckMessage =
    "This API requires an access check that this gateway does not provide";

// Answers 403 with kMissingAccessCheckMessage through the error handler.
class MissingAccessCheck : public Middleware {
 public:
  std::string Name() const override { return "MissingAccessCheck"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange&, const Json&) override {
    return Outcome::Failed(std::string(kMissingAccessCheckMessage), 403);
  }
};

}  // namespace orv::gatewaylib::middleware
