#include "gatewaylib/middleware/auth/register_tokens.hpp"

#include "gatewaylib/middleware/auth/jwt.hpp"

namespace orv::gatewaylib::middleware::auth {

void RegisterTokenSteps(StepTable& table) {
  table.Register(kJWT, [](const StepBuild&) { return std::make_shared<JWTMiddleware>(); });
}

}  // namespace orv::gatewaylib::middleware::auth
