#pragma once
// The places where the subsystems hand their parts to the start-up: route handlers and
// middleware for the route build, listeners of the internal events.
#include "dashboard/web/registry.hpp"

namespace orv::dashboard::startup {

void RegisterRouteImplementations(web::Registry& registry);

// Raises the process-wide emitter's listener limit to 100 per event and registers the
// listeners of the internal events. Once per process: later calls do nothing.
void SetupGlobalEvents();

}  // namespace orv::dashboard::startup
