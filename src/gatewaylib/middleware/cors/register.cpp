/*
 * Registers a builder under kCors that makes a new CorsHandler from the API definition's CORS
 * section at each call.
 */
#include "gatewaylib/middleware/cors/register.hpp"

#include "gatewaylib/middleware/cors/cors.hpp"

namespace orv::gatewaylib::middleware::cors {

void RegisterSteps(StepTable& table) {
  table.Register(kCors, [](const StepBuild& build) {
    build.log.Debug("CORS ENABLED");
    return std::make_shared<CorsHandler>(build.api->spec->def().CORS);
  });
}

}  // namespace orv::gatewaylib::middleware::cors
