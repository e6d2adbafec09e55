#pragma once
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::jsvm {

// Registers the JavaScript steps' factories: the virtual endpoint and the hooks of the
// JavaScript driver (pre, authentication check, post-key-auth, post: the hook rows' factories
// for HookDriver::kJavaScript).
void RegisterSteps(middleware::StepTable& table);

}  // namespace orv::gatewaylib::jsvm
