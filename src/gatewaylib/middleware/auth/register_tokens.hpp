#pragma once
// The token steps of the auth family in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::auth {

// JWTMiddleware and HTTPSignatureValidationMiddleware.
void RegisterTokenSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::auth
