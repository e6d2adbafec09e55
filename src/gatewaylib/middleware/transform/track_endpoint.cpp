/*
 * Marks the request's context for analytics and always lets the request go on. The two rule kinds
 * are looked up separately, so one request can get both marks; a tracked rule with an empty path
 * sets nothing.
 */
#include "gatewaylib/middleware/transform/track_endpoint.hpp"

#include "gatewaylib/middleware/matching_rule.hpp"

namespace orv::gatewaylib::middleware::transform {

Outcome TrackEndpointMiddleware::ProcessRequest(Exchange& x, const Json&) {
  if (const apispec::URLSpec* tracked = MatchingRule(x, apispec::URLStatus::kRequestTracked);
      tracked && !tracked->TrackEndpoint.Path.empty()) {
    x.context.tracked_path = tracked->TrackEndpoint.Path;
  }
  if (MatchingRule(x, apispec::URLStatus::kRequestNotTracked)) {
    x.context.do_not_track = true;
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
