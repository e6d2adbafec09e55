#include "gatewaylib/middleware/transform/track_endpoint.hpp"

namespace orv::gatewaylib::middleware::transform {

Outcome TrackEndpointMiddleware::ProcessRequest(Exchange& x, const Json&) {
  const spec::APISpec& spec = *x.api.spec;
  spec::VersionChoice version = spec.Version(x.request, x.context);
  if (!version.rules) return Outcome::Next();
  if (const spec::URLSpec* tracked = spec.CheckSpecMatchesStatus(
          x.request, x.context, *version.rules, spec::URLStatus::kRequestTracked);
      tracked && !tracked->TrackEndpoint.Path.empty()) {
    x.context.tracked_path = tracked->TrackEndpoint.Path;
  }
  if (spec.CheckSpecMatchesStatus(x.request, x.context, *version.rules,
                                  spec::URLStatus::kRequestNotTracked)) {
    x.context.do_not_track = true;
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
