#pragma once
// The request-shaping steps in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::transform {

// The size limit, context variables, endpoint tracking, StripAuth, JSON validation, header
// and method transforms, URL rewrite; the response processors, by name.
void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::transform
