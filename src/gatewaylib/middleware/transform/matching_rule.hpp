#pragma once
// The first path rule of a feature that applies to a request, in the version the request asks
// for; null when there is none (or no version).
#include "gatewaylib/middleware/middleware.hpp"

namespace orv::gatewaylib::middleware::transform {

inline const spec::URLSpec* MatchingRule(Exchange& x, spec::URLStatus status) {
  const spec::APISpec& spec = *x.api.spec;
  spec::VersionChoice version = spec.Version(x.request, x.context);
  if (!version.rules) return nullptr;
  return spec.CheckSpecMatchesStatus(x.request, x.context, *version.rules, status);
}

}  // namespace orv::gatewaylib::middleware::transform
