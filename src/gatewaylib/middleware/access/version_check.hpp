#pragma once
// The step every API's chain holds ahead of authentication: refuses requests for a missing or
// expired version and for forbidden paths (403 and a "VersionFailure" event), answers the
// fixed replies of "reply" method actions, marks ignored paths for the steps after it and
// adds "X-Orv-Api-Expires" when the version expires.
#include <memory>

#include "gatewaylib/middleware/middleware.hpp"
#include "gatewaylib/apispec/api_spec.hpp"

namespace orv::gatewaylib::middleware::access {

class VersionCheck : public middleware::Middleware {
 public:
  explicit VersionCheck(std::shared_ptr<const apispec::APISpec> spec) : spec_(std::move(spec)) {}
  std::string Name() const override { return "VersionCheck"; }
  // Reads the request and the API's spec only (an event is queued, never waited for).
  bool Blocking() const override { return false; }
  middleware::Outcome ProcessRequest(middleware::Exchange& x, const middleware::Json&) override;

  // Writes the action's headers (added under their canonical names), status and body. A code
  // of 0 (none given) answers 200; any other code outside 100..999 is an error.
  static Status DoMockReply(platform::http::Response& response,
                            const apidef::EndpointMethodMeta& action);

 private:
  std::shared_ptr<const apispec::APISpec> spec_;
};

// "Sat, 29 Mar 2031 23:59:00 UTC".
std::string ExpiryHeaderValue(const record::Time& when);

}  // namespace orv::gatewaylib::middleware::access
