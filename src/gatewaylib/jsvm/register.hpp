#pragma once
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::jsvm {

// Registers the JavaScript steps' factories: the virtual endpoint.
void RegisterSteps(middleware::StepTable& table);

}  // namespace orv::gatewaylib::jsvm
