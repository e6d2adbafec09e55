#pragma once
// The method transform: a request on a `method_transforms` path rule goes upstream with the
// rule's `to_method` (one of GET, PUT, POST, PATCH, DELETE, OPTIONS, in any case; another is
// refused with 405 "Method not allowed"). The chain's last handler applies it.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

class TransformMethod : public Middleware {
 public:
  std::string Name() const override { return "TransformMethod"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::transform
