#pragma once
// The health check on the master router.
#include <string>

#include "config/config.hpp"
#include "dashboard/web/context.hpp"

namespace orv::dashboard::web {

// "/" followed by health_check_endpoint_name, or "/hello" when that is empty.
std::string HealthCheckPath(const config::Config& conf);

// Answers 200 with {"status": "ok"}; sets no content type of its own.
void Healthcheck(Context& ctx);

}  // namespace orv::dashboard::web
