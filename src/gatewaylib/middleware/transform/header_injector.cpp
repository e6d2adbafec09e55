/*
 * Runs its rounds of edits through one HeaderEdits, so they share the variable sources read once
 * from the request. Each round deletes before it sets, so a name in both lists of a round ends up
 * with the set value.
 */
#include "gatewaylib/middleware/transform/header_injector.hpp"

#include "gatewaylib/middleware/transform/header_edits.hpp"
#include "gatewaylib/middleware/matching_rule.hpp"
#include "lib/record/json.hpp"

namespace orv::gatewaylib::middleware::transform {

Status HeaderInjector::Init(const Json& options, const ApiContext&) {
  if (options.is_null()) return Ok();
  return record::FromJsonValue(options, config_);
}

Status HeaderInjector::HandleResponse(Exchange& x, UpstreamResponse& answer,
                                      const user::SessionState&) {
  HeaderEdits edits(x, answer.headers);
  if (const apispec::URLSpec* rule = MatchingRule(x, apispec::URLStatus::kHeaderInjectedResponse)) {
    edits.Delete(rule->InjectHeadersResponse.DeleteHeaders, false);
    edits.Set(rule->InjectHeadersResponse.AddHeaders, false);
  }
  apispec::VersionChoice version = x.api.spec->Version(x.request, x.context);
  // A request that resolves to no version skips this round, and the processor's own options still
  // apply.
  if (version.version) {
    edits.Delete(version.version->GlobalResponseHeadersRemove, true);
    edits.Set(version.version->GlobalResponseHeaders, true);
  }
  edits.Delete(config_.RemoveHeaders, false);
  edits.Set(config_.AddHeaders, false);
  return Ok();
}

}  // namespace orv::gatewaylib::middleware::transform
