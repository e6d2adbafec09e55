#pragma once
// Header changes on the way upstream: the version's `global_headers_remove` and
// `global_headers` first, then the first matching `transform_headers` path rule's
// `delete_headers` and `add_headers`. Values may hold variables (variables.hpp, not escaped);
// a value never carries a line break or NUL into the upstream request.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

class TransformHeaders : public Middleware {
 public:
  std::string Name() const override { return "TransformHeaders"; }
  bool Blocking() const override { return false; }
  Outcome ProcessRequest(Exchange& x, const Json&) override;
};

}  // namespace orv::gatewaylib::middleware::transform
