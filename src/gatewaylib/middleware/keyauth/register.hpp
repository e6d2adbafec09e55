#pragma once
// The raw-key authentication steps in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::keyauth {

// AuthKey, BasicAuthKeyIsValid, Oauth2KeyExists.
void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::keyauth
