#pragma once
// The one place where the subsystems hand their route handlers and middleware to the route
// build.
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::startup {

void RegisterRouteImplementations(web::Registry& registry);

}  // namespace orv::dashboard::startup
