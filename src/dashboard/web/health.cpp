/*
 * Derives the health route's path from the configuration and answers with a fixed body, without
 * checking any other component first.
 */
#include "dashboard/web/health.hpp"

namespace orv::dashboard::web {

std::string HealthCheckPath(const config::Config& conf) {
  return "/" + (conf.HealthCheckEndpointName.empty() ? std::string("hello")
                                                     : conf.HealthCheckEndpointName);
}

void Healthcheck(Context& ctx) {
  ctx.Response().WriteHeader(200);
  ctx.Response().Write(R"({"status": "ok"})");
}

}  // namespace orv::dashboard::web
