/*
 * Edits the request's headers in place in two rounds, version-wide and then per path, so that a
 * path rule has the last word on a header both of them name.
 */
#include "gatewaylib/middleware/transform/transform_headers.hpp"

#include "gatewaylib/middleware/transform/header_edits.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"

namespace orv::gatewaylib::middleware::transform {

Outcome TransformHeaders::ProcessRequest(Exchange& x, const Json&) {
  const apispec::APISpec& spec = *x.api.spec;
  apispec::VersionChoice version = spec.Version(x.request, x.context);
  // Without a version there is nothing to read the global edits from, and the path rule is not
  // looked up either.
  if (!version.version) return Outcome::Next();
  HeaderEdits edits(x, x.request.headers);
  edits.Delete(version.version->GlobalHeadersRemove, true);
  edits.Set(version.version->GlobalHeaders, true);
  if (const apispec::URLSpec* rule = MatchingRule(x, apispec::URLStatus::kHeaderInjected)) {
    edits.Delete(rule->InjectHeaders.DeleteHeaders, true);
    edits.Set(rule->InjectHeaders.AddHeaders, true);
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
