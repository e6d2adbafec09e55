#pragma once
// Per-endpoint analytics marks: a request on a tracked path rule carries the rule's path, one
// on a not-tracked rule the do-not-track flag; the success and error handlers read them.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

class TrackEndpointMiddleware : public Middleware {
 public:
  std::string Name() const override { return "TrackEndpointMiddleware"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::transform
