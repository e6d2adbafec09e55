#pragma once
// The places where the subsystems hand their parts to the start-up: route handlers and
// middleware for the route build, listeners of the internal events.
#include <functional>
#include <memory>

#include "dashboard/web/registry.hpp"
#include "lib/errors/error.hpp"

namespace orv::dashboard::startup {

void RegisterRouteImplementations(web::Registry& registry);

// A registry filled by `register_all`; fails, naming it, when a handler or middleware name
// was registered twice.
Result<std::shared_ptr<web::Registry>> BuildRegistry(
    const std::function<void(web::Registry&)>& register_all = RegisterRouteImplementations);

// Raises the process-wide emitter's listener limit to 100 per event and registers the
// listeners of the internal events. Once per process: later calls do nothing.
void SetupGlobalEvents();

}  // namespace orv::dashboard::startup
