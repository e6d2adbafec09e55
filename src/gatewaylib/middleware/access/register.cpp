/*
 * Enters a factory for each access step into the step table under that step's name. A factory runs
 * when an API's steps are built and may read the API's spec and definition; here only the version
 * check can fail to be made.
 */
#include "gatewaylib/middleware/access/register.hpp"

#include "gatewaylib/middleware/access/certificate_check.hpp"
#include "gatewaylib/middleware/access/graphql_step.hpp"
#include "gatewaylib/middleware/access/ip_lists.hpp"
#include "gatewaylib/middleware/access/key_state.hpp"
#include "gatewaylib/middleware/access/version_check.hpp"

namespace orv::gatewaylib::middleware::access {

void RegisterSteps(StepTable& table) {
  // The return type is spelled out because the two returns differ in type, which a lambda cannot
  // deduce.
  table.Register(kVersionCheck, [](const StepBuild& build) -> StepMade {
    // An API whose ignored, white- or black-list patterns do not all compile is not loaded.
    const auto& invalid = build.api->spec->InvalidListPatterns;
    // Names just the first bad pattern.
    if (!invalid.empty()) return Fail("path list pattern does not compile: " + invalid.front());
    return std::make_shared<VersionCheck>(build.api->spec);
  });
  table.Register(kIPWhiteList, [](const StepBuild& build) {
    // The list is parsed at this point, so a later change to it needs a newly built step.
    return std::make_shared<IPList>(IPList::kAllow, build.api->definition()->AllowedIPs);
  });
  table.Register(kIPBlackList, [](const StepBuild& build) {
    return std::make_shared<IPList>(IPList::kDeny, build.api->definition()->BlacklistedIPs);
  });
  table.Register(kGraphQL, [](const StepBuild&) { return std::make_shared<GraphQLMiddleware>(); });
  // This step and those below take nothing from the build; they read the API from each exchange.
  table.Register(kCertificateCheck,
                 [](const StepBuild&) { return std::make_shared<CertificateCheck>(); });
  table.Register(kKeyExpired, [](const StepBuild&) { return std::make_shared<KeyExpired>(); });
  table.Register(kAccessRightsCheck,
                 [](const StepBuild&) { return std::make_shared<AccessRightsCheck>(); });
  table.Register(kGranularAccess,
                 [](const StepBuild&) { return std::make_shared<GranularAccess>(); });
}

}  // namespace orv::gatewaylib::middleware::access
