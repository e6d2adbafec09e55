#pragma once
// The CORS step in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::cors {

// CorsHandler, first in the chain.
void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::cors
