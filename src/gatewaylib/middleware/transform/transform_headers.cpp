#include "gatewaylib/middleware/transform/transform_headers.hpp"

#include "gatewaylib/middleware/transform/header_edits.hpp"
#include "gatewaylib/middleware/transform/matching_rule.hpp"

namespace orv::gatewaylib::middleware::transform {

Outcome TransformHeaders::ProcessRequest(Exchange& x, const Json&) {
  const spec::APISpec& spec = *x.api.spec;
  spec::VersionChoice version = spec.Version(x.request, x.context);
  if (!version.version) return Outcome::Next();
  HeaderEdits edits(x, x.request.headers);
  edits.Delete(version.version->GlobalHeadersRemove, true);
  edits.Set(version.version->GlobalHeaders, true);
  if (const spec::URLSpec* rule = MatchingRule(x, spec::URLStatus::kHeaderInjected)) {
    edits.Delete(rule->InjectHeaders.DeleteHeaders, true);
    edits.Set(rule->InjectHeaders.AddHeaders, true);
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
