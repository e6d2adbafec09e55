/*
 * Fills the step table with a factory for each limit step, so that a step object is made when a
 * factory is called, not at registration.
 */
#include "gatewaylib/middleware/ratelimit/register.hpp"

#include "gatewaylib/middleware/ratelimit/organization_monitor.hpp"
#include "gatewaylib/middleware/ratelimit/rate_limit_and_quota.hpp"
#include "gatewaylib/middleware/ratelimit/rate_limit_for_api.hpp"

namespace orv::gatewaylib::middleware::ratelimit {

void RegisterSteps(StepTable& table) {
  table.Register(kOrganizationMonitor,
                 [](const StepBuild&) { return std::make_shared<OrganizationMonitor>(); });
  table.Register(kRateLimitAndQuota,
                 [](const StepBuild&) { return std::make_shared<RateLimitAndQuotaCheck>(); });
  // The rate is copied from the definition at construction, so a changed definition needs a new
  // step.
  table.Register(kRateLimitForAPI, [](const StepBuild& build) {
    return std::make_shared<RateLimitForAPI>(*build.api->definition());
  });
}

}  // namespace orv::gatewaylib::middleware::ratelimit
