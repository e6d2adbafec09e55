/*
 * Registers a factory for the cache step, which builds a new step from the build's API and proxy
 * callbacks.
 */
#include "gatewaylib/middleware/cache/register.hpp"

#include "gatewaylib/middleware/cache/redis_cache.hpp"

namespace orv::gatewaylib::middleware::cache {

void RegisterSteps(StepTable& table) {
  table.Register(kRedisCache, [](const StepBuild& build) {
    return std::make_shared<RedisCacheMiddleware>(build.api, build.proxy);
  });
}

}  // namespace orv::gatewaylib::middleware::cache
