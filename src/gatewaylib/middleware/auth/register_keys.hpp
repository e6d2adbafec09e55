#pragma once
// The raw-key authentication steps in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::auth {

// AuthKey, BasicAuthKeyIsValid, Oauth2KeyExists.
void RegisterKeySteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::auth
