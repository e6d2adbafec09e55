#include "gatewaylib/middleware/transform/transform_headers.hpp"

#include <algorithm>

#include "gatewaylib/middleware/transform/matching_rule.hpp"
#include "gatewaylib/middleware/variables.hpp"
#include "gatewaylib/request/canonical.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::middleware::transform {
namespace {

void SetHeaders(Exchange& x, const std::map<std::string, std::string>& headers) {
  if (headers.empty()) return;
  VariableSources sources = RequestVariables(x);
  for (const auto& [name, value] : headers) {
    log::Get().Debug("Adding: " + name);
    std::string text = ReplaceOrvVariables(value, sources, false);
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    x.request.headers.Set(request::CanonicalHeaderKey(name), text);
  }
}

void DeleteHeaders(Exchange& x, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    log::Get().Debug("Removing: " + name);
    x.request.headers.Del(request::CanonicalHeaderKey(name));
  }
}

}  // namespace

Outcome TransformHeaders::ProcessRequest(Exchange& x, const Json&) {
  const spec::APISpec& spec = *x.api.spec;
  spec::VersionChoice version = spec.Version(x.request, x.context);
  if (!version.version) return Outcome::Next();
  DeleteHeaders(x, version.version->GlobalHeadersRemove);
  SetHeaders(x, version.version->GlobalHeaders);
  if (const spec::URLSpec* rule = MatchingRule(x, spec::URLStatus::kHeaderInjected)) {
    DeleteHeaders(x, rule->InjectHeaders.DeleteHeaders);
    SetHeaders(x, rule->InjectHeaders.AddHeaders);
  }
  return Outcome::Next();
}

}  // namespace orv::gatewaylib::middleware::transform
