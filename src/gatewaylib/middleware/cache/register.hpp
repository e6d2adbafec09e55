#pragma once
// The response cache's step in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::cache {

void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::cache
