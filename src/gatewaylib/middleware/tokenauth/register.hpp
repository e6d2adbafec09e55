#pragma once
// The token authentication steps in the request step table.
#include "gatewaylib/middleware/step_table.hpp"

namespace orv::gatewaylib::middleware::tokenauth {

// JWTMiddleware and HTTPSignatureValidationMiddleware.
void RegisterSteps(StepTable& table);

}  // namespace orv::gatewaylib::middleware::tokenauth
