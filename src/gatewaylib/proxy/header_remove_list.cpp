/*
 * Decides whether an API's header transforms take a given header out of requests, comparing names
 * without regard to case. MayRemoveHeader walks the version and rule tables with no request at
 * hand, so it can say yes for a header that a particular request keeps. CheckHeaderInRemoveList
 * settles it for one request, through the version and the rule the spec picks for it.
 */
#include "gatewaylib/proxy/header_remove_list.hpp"

#include <algorithm>

namespace orv::gatewaylib::proxy {
namespace {

bool Names(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& listed) {
    return platform::http::EqualsIgnoreCase(listed, name);
  });
}

}  // namespace

bool MayRemoveHeader(const apispec::APISpec& spec, std::string_view name) {
  for (const auto& [key, version] : spec.def().VersionData.Versions) {
    if (Names(version.GlobalHeadersRemove, name)) return true;
  }
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const apispec::URLSpec& rule : rules) {
      if (rule.Status == apispec::URLStatus::kHeaderInjected &&
          Names(rule.InjectHeaders.DeleteHeaders, name)) {
        return true;
      }
    }
  }
  return false;
}

bool CheckHeaderInRemoveList(std::string_view name, const apispec::APISpec& spec,
                             const platform::http::Request& request, ctx::RequestContext& context) {
  apispec::VersionChoice version = spec.Version(request, context);
  if (!version.version) return false;
  if (Names(version.version->GlobalHeadersRemove, name)) return true;
  if (!version.rules) return false;
  // Only the first matching rule counts: a later match that lists the name changes nothing.
  const apispec::URLSpec* rule = spec.FirstRule(request, context, apispec::URLStatus::kHeaderInjected);
  return rule != nullptr && Names(rule->InjectHeaders.DeleteHeaders, name);
}

}  // namespace orv::gatewaylib::proxy
