#pragma once
// The first path rule of a feature that applies to a request, in the version the request asks
// for; null when there is none (or no version). Looked for once per path and method: the
// request's facts keep it.
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware {

inline const apispec::URLSpec* MatchingRule(Exchange& x, apispec::URLStatus status) {
  return x.api.spec->FirstRule(x.request, x.context, status);
}

}  // namespace orv::gatewaylib::middleware
