#pragma once
// RateCheckMW: counts every request of every API into the node's request count
// (ratelimit::GlobalRate), which the node reports as its load; always lets the request on.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

class RateCheck : public Middleware {
 public:
  std::string Name() const override { return "RateCheckMW"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange&, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::ratelimit
